// The shipped executable as a user starts it: the window opens on the page,
// the desktop's keys close it with status 0, and without a display it stops
// with status 101 and one message. Runs under xvfb-run.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { after, describe, it } from 'node:test';

const run = promisify(execFile);
const binary = process.env.QUORVI_BINARY;
const testOutput = process.env.QUORVI_TEST_OUTPUT ?? path.join(tmpdir(), 'quorvi-host');
const home = mkdtempSync(path.join(tmpdir(), 'quorvi-host-'));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') };

function start(extraEnv = env) {
  const child = spawn(binary, [], { env: extraEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (chunk) => (output.stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (output.stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, output, exited };
}

async function windowOf(pid) {
  // Generous: a first start on a loaded two-core machine can take a while.
  for (let attempt = 0; attempt < 600; attempt += 1) {
    const { stdout } = await run('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Quorvi$']).catch(() => ({ stdout: '' }));
    for (const id of stdout.split('\n').filter(Boolean)) {
      // Short-lived helper windows come and go while GTK starts.
      const { stdout: info } = await run('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }));
      if (!/Width:/.test(info)) continue;
      const width = Number(/Width: (\d+)/.exec(info)[1]);
      const height = Number(/Height: (\d+)/.exec(info)[1]);
      if (width > 100) return { id, width, height };
    }
    await sleep(50);
  }
  throw new Error('no Quorvi window appeared');
}

// The pixel colour at (x, y) of the window, as "#rrggbb".
async function pixel(id, x, y) {
  const { stdout } = await run('convert', [`x:${id}`, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  return /#[0-9A-F]{6}/i.exec(stdout)[0].toLowerCase();
}

async function pageShown(id) {
  // The main area's background (#e7ebf0) shows once the page has rendered.
  for (let attempt = 0; attempt < 300; attempt += 1) {
    if ((await pixel(id, 210, 300)) === '#e7ebf0') return;
    await sleep(100);
  }
  throw new Error('the page never showed');
}

describe('the shipped executable', () => {
  after(() => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));

  it('opens a 420 x 720 window showing the page; Ctrl+W closes it with status 0', async () => {
    const app = start();
    const window = await windowOf(app.child.pid);
    assert.deepEqual([window.width, window.height], [420, 720]);
    await pageShown(window.id);
    mkdirSync(testOutput, { recursive: true });
    await run('import', ['-window', window.id, path.join(testOutput, 'window.png')]);

    await run('xdotool', ['windowfocus', '--sync', window.id]);
    await run('xdotool', ['key', 'ctrl+w']);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    // Standard output carries the page's log lines and nothing else.
    for (const line of app.output.stdout.split('\n').filter(Boolean)) {
      assert.match(line, /^debug msg is : /);
    }
  });

  it('keeps its web data private to the user', () => {
    const mode = statSync(path.join(home, 'data', 'com.plumtic.note')).mode & 0o777;
    assert.equal(mode, 0o700);
  });

  it('quits with status 0 on Ctrl+Q', async () => {
    const app = start();
    const window = await windowOf(app.child.pid);
    await pageShown(window.id);
    await run('xdotool', ['windowfocus', '--sync', window.id]);
    await run('xdotool', ['key', 'ctrl+q']);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });

  it('keeps running when standard output is closed under it', async () => {
    // The page logs its service traffic at start; with nobody reading,
    // those writes fail with EPIPE and must cost only the lines.
    const app = start();
    app.child.stdout.destroy();
    const window = await windowOf(app.child.pid);
    await pageShown(window.id);
    await sleep(1000);
    assert.equal(app.child.exitCode, null);
    await run('xdotool', ['windowfocus', '--sync', window.id]);
    await run('xdotool', ['key', 'ctrl+w']);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });

  it('refuses to shrink below 420 x 400', async () => {
    const app = start();
    const window = await windowOf(app.child.pid);
    try {
      await run('xdotool', ['windowsize', '--sync', window.id, '200', '200']).catch(() => {});
      // Without a window manager the toolkit itself puts the size back, on
      // GTK 4 a few frames later.
      let size = [0, 0];
      for (let attempt = 0; attempt < 50; attempt += 1) {
        await sleep(100);
        const { stdout } = await run('xwininfo', ['-id', window.id]);
        size = [Number(/Width: (\d+)/.exec(stdout)[1]), Number(/Height: (\d+)/.exec(stdout)[1])];
        if (size[0] >= 420 && size[1] >= 400) break;
      }
      assert.ok(size[0] >= 420 && size[1] >= 400, `the window is ${size.join(' x ')}`);
    } finally {
      app.child.kill('SIGTERM');
      await app.exited;
    }
  });

  it('runs once per session bus: a second launch raises the first window and exits with status 0', async () => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const busEnded = new Promise((resolve) => bus.on('exit', resolve));
    try {
      const address = await new Promise((resolve) => bus.stdout.setEncoding('utf8').once('data', (text) => resolve(text.split('\n')[0].trim())));
      // NO_AT_BRIDGE: the bus would otherwise start an accessibility bus that outlives it.
      const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' };
      const first = start(busEnv);
      const window = await windowOf(first.child.pid);
      await pageShown(window.id);

      const windows = async () => (await run('xdotool', ['search', '--onlyvisible', '--name', '^Quorvi$'])).stdout;
      const before = await windows();
      const second = start(busEnv);
      assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output.stderr);
      assert.equal(first.child.exitCode, null);
      assert.equal(await windows(), before);

      await run('xdotool', ['windowfocus', '--sync', window.id]);
      await run('xdotool', ['key', 'ctrl+w']);
      assert.deepEqual(await first.exited, { code: 0, signal: null });
    } finally {
      bus.kill('SIGTERM');
      await busEnded;
    }
  });

  it('ends with status 101 and one message when there is no display', async () => {
    const { DISPLAY, WAYLAND_DISPLAY, ...noDisplay } = env;
    const app = start(noDisplay);
    const result = await app.exited;
    assert.equal(result.code, 101);
    const lines = app.output.stderr.trim().split('\n');
    assert.equal(lines.length, 1, app.output.stderr);
    assert.match(lines[0], /^error while running application: cannot open display/);
  });
});
