// The stand-in global shortcuts portal (support/global_shortcuts_portal.cpp)
// on a private session bus, as the desktop `mode` has it: full, refuse or
// old (no registry, no global shortcuts).

import { spawn } from 'node:child_process';

import { until } from './wait.mjs';

export async function startShortcutsPortal(bus, mode) {
  const portal = spawn(process.env.QUORVI_SHORTCUTS_PORTAL, [mode], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let output = '';
  portal.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => portal.on('exit', resolve));
  await until(() => output.includes('ready'), { what: 'the shortcuts portal' });
  const lines = () => output.split('\n').filter(Boolean);
  const pressed = () => lines().filter((line) => line.startsWith('activated '));
  return {
    // Every call the portal received, in order.
    calls: () => lines().filter((line) => line.startsWith('call ') || line.startsWith('get ')),
    // The calls with the wall-clock milliseconds each arrived at.
    timedCalls: () =>
      lines().flatMap((line, i, all) =>
        line.startsWith('time ') && all[i + 1] ? [{ call: all[i + 1], ms: Number(line.slice(5)) / 1000 }] : [],
      ),
    // Emits Activated for `id` (the bound shortcut's by default) once the
    // portal has sent it; answers the wall-clock milliseconds it went at.
    press: async (id = '') => {
      const before = pressed().length;
      portal.stdin.write(id ? `activate ${id}\n` : 'activate\n');
      await until(() => pressed().length > before, { what: 'the shortcut pressed' });
      return Number(pressed().at(-1).split(' ')[2]) / 1000;
    },
    stop: async () => (portal.stdin.end(), await exited),
  };
}
