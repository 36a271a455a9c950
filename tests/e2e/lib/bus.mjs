// A private session bus, as a desktop session has one.

import { spawn } from 'node:child_process';

export async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let text = '';
  daemon.stdout.setEncoding('utf8');
  const address = await new Promise((resolve, reject) => {
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const exited = new Promise((resolve) => daemon.on('exit', resolve));
  return { address, stop: async () => (daemon.kill('SIGTERM'), await exited) };
}
