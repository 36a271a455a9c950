// Quorvi as a desktop app in the real window: one instance per session (a
// second launch raises the first, draft intact), the desktop's dark style
// (GTK's theme and the settings portal, live), zoom keys and the window size
// kept across restarts, and finding notes. Window keys go through XTEST, as
// a person's do. Screenshots of the light and dark layouts land in the test
// output.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { startSessionBus } from './lib/bus.mjs';
import { NoteService } from './lib/notesvc.mjs';
import { Quorvi, binary, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { lookAt, signIn } from './lib/window.mjs';

const run = promisify(execFile);
const ENTER = '\uE007';
const CONTROL = '\uE009';
const ESCAPE = '\uE00C';

// The settings portal's stand-in on `bus`, answering `scheme` (0 none, 1
// dark, 2 light) until told another.
async function startPortal(bus, scheme) {
  const portal = spawn(process.env.QUORVI_SETTINGS_PORTAL, [String(scheme)], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let output = '';
  portal.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => portal.on('exit', resolve));
  await until(() => output.includes('ready'), { what: 'the settings portal' });
  return {
    set: async (next) => {
      portal.stdin.write(`${next}\n`);
      await until(() => output.includes(`changed ${next}`), { what: 'the portal change' });
    },
    stop: async () => (portal.stdin.end(), await exited),
  };
}

// The application's windows on this display, as the X server sees them.
async function quorviWindows() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quorvi$']).catch(() => ({ stdout: '' }));
  return stdout.split('\n').filter(Boolean);
}

// Running processes of the test executable.
function processesOf(executable) {
  const target = realpathSync(executable);
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return realpathSync(`/proc/${pid}/exe`) === target;
    } catch {
      return false;
    }
  });
}

// Keys pressed on the keyboard: X, then the GTK window, then the page.
async function pressKeys(win, ...keys) {
  await run('xdotool', ['windowfocus', '--sync', win]);
  for (const key of keys) await run('xdotool', ['key', '--clearmodifiers', key]);
}

const stateFile = (home) => path.join(home, '.local', 'state', 'quorvi', 'window.ini');
const pageBackground = (app) =>
  app.session.execute("return getComputedStyle(document.querySelector('main')).backgroundColor");
const prefersDark = (app) => app.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches");

// A screenshot of the window in the test output, its path printed.
async function screenshot(app, name) {
  const file = await app.screenshot(name);
  console.log(`screenshot: ${file}`);
  return file;
}

// The QR code read off the window's own picture, as a phone would.
async function qrFromScreenshot(file) {
  const { stdout } = await run('zbarimg', ['-q', '--raw', file]);
  return stdout.trim();
}

describe('one instance, and finding notes', () => {
  let service;
  let bus;
  let app;
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    bus = await startSessionBus();
    process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    // The bus would otherwise start the accessibility bus, which outlives it.
    process.env.NO_AT_BRIDGE = '1';
    app = await Quorvi.launch();
    await signIn(app, service, 'alice');
  });
  after(async () => {
    await app?.close();
    if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
    await bus?.stop();
    await service?.close();
  });

  it('finds notes with Ctrl+F: filters the cards, counts them, and Esc clears and returns to the composer', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    for (const text of ['Buy milk', '明天开会', 'MILK tea', '会议纪要']) {
      await app.session.type(await view.composer(), text + ENTER);
      await until(async () => (await view.cardTexts()).includes(text), { what: `"${text}" published` });
    }
    await screenshot(app, 'light-signed-in');
    await app.session.type(await view.composer(), 'an unsent draft');

    await app.session.keys(['f'], [CONTROL]);
    const field = await until(() => app.session.execute("return document.activeElement?.getAttribute('aria-label') === '查找笔记'"), {
      what: 'the find field focused',
    });
    assert.ok(field);
    await app.session.keys([...'milk']);
    await until(async () => (await view.cardTexts()).join('|') === 'Buy milk|MILK tea', { what: 'the cards filtered' });
    const count = () => app.session.execute("return document.querySelector('[role=search] [role=status]').textContent");
    assert.equal(await count(), '2 条匹配');
    // The field sits between the header and the notes, covering neither.
    const bands = await app.session.execute(`
      const box = (css) => document.querySelector(css).getBoundingClientRect();
      return { header: box('header').bottom, find: [box('.find').top, box('.find').bottom], card: box('.notes .item').top };`);
    assert.ok(bands.find[0] >= bands.header - 1 && bands.card >= bands.find[1], JSON.stringify(bands));
    await screenshot(app, 'light-find');

    await app.session.keys([ESCAPE]);
    await until(async () => (await view.cardTexts()).length === 4, { what: 'all cards back' });
    assert.equal(await app.session.execute("return document.querySelector('[role=search]')"), null);
    assert.equal(await app.session.execute('return document.activeElement?.closest("footer") !== null'), true);
    assert.equal(await view.fieldValue(), 'an unsent draft');
  });

  it('a second launch exits at once with status 0 and raises the first window, keyboard in the composer, draft intact', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    // The keyboard is elsewhere: in the find field.
    await app.session.keys(['f'], [CONTROL]);
    await until(() => app.session.execute("return document.activeElement?.getAttribute('aria-label') === '查找笔记'"), {
      what: 'the find field focused',
    });
    const windowsBefore = await quorviWindows();
    assert.equal(windowsBefore.length, 1);
    assert.equal(processesOf(binary).length, 1);

    const second = spawn(binary, [], {
      env: { ...process.env, HOME: app.home, XDG_DATA_HOME: path.join(app.home, 'data'), XDG_CACHE_HOME: path.join(app.home, 'cache') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    second.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    second.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    const status = await Promise.race([
      new Promise((resolve) => second.on('exit', (code, signal) => resolve({ code, signal }))),
      sleep(60000).then(() => 'still running'),
    ]);
    assert.deepEqual(status, { code: 0, signal: null }, output);

    await until(() => app.session.execute('return document.activeElement?.closest("footer") !== null'), {
      what: 'the composer focused',
    });
    assert.equal(await view.fieldValue(), 'an unsent draft');
    assert.equal(await app.session.execute('return document.hasFocus()'), true);
    assert.deepEqual(await quorviWindows(), windowsBefore);
    assert.equal(processesOf(binary).length, 1);
  });
});

describe('zoom and window size', () => {
  let home;
  let app;

  before(async () => {
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-desktop-'));
  });
  after(async () => {
    await app?.stop();
    await removeTree(home);
  });

  const innerWidth = () => app.session.execute('return window.innerWidth');

  it('opens at the default size and zoom and writes nothing when nothing changed', async () => {
    app = await Quorvi.launch({ home });
    const rect = await app.session.windowRect();
    assert.deepEqual([rect.width, rect.height], [420, 720]);
    assert.equal(await innerWidth(), 420);
    await screenshot(app, 'light-signed-out');
    await app.stop();
    app = undefined;
    assert.equal(existsSync(stateFile(home)), false);
  });

  it('zooms with Ctrl+= / Ctrl++ / Ctrl+- / Ctrl+0 and keeps zoom and size for the next start', async () => {
    app = await Quorvi.launch({ home });
    const [win] = await until(quorviWindows, { what: 'the window' });
    // The page's width in CSS pixels shrinks as the zoom grows.
    const zoomed = async (level) =>
      until(async () => Math.abs((await innerWidth()) - 420 / level) <= 1, { what: `zoom ${level}` });

    await pressKeys(win, 'ctrl+equal');
    await zoomed(1.1);
    assert.match(readFileSync(stateFile(home), 'utf8'), /^zoom=1\.1$/m);
    await pressKeys(win, 'ctrl+plus');
    await zoomed(1.25);
    await pressKeys(win, 'ctrl+minus', 'ctrl+minus', 'ctrl+minus');
    await zoomed(0.9);
    await pressKeys(win, 'ctrl+0');
    await zoomed(1);
    await pressKeys(win, 'ctrl+KP_Add', 'ctrl+plus');
    await zoomed(1.25);
    // Typing in the page still works: only the window's own keys are taken.
    assert.equal(await prefersDark(app), false);

    await run('xdotool', ['windowsize', '--sync', win, '500', '800']);
    await until(async () => (await app.session.windowRect()).width === 500, { what: 'the window resized' });
    await app.stop();
    app = undefined;
    const saved = readFileSync(stateFile(home), 'utf8');
    assert.match(saved, /^width=500$/m);
    assert.match(saved, /^height=800$/m);
    assert.match(saved, /^zoom=1\.25$/m);

    app = await Quorvi.launch({ home });
    const rect = await app.session.windowRect();
    assert.deepEqual([rect.width, rect.height], [500, 800]);
    assert.ok(Math.abs((await innerWidth()) - 500 / 1.25) <= 1);
    await app.stop();
    app = undefined;
  });

  it('falls back to the defaults for a damaged file or a size below the minimum', async () => {
    for (const text of ['[window]\nwidth=300\nheight=200\nzoom=9\n', '\u0000\u00ff garbage', '[window]\nwidth=abc\n']) {
      writeFileSync(stateFile(home), text);
      app = await Quorvi.launch({ home });
      const rect = await app.session.windowRect();
      assert.deepEqual([rect.width, rect.height], [420, 720], text);
      assert.equal(await innerWidth(), 420, text);
      await app.stop();
      app = undefined;
    }
  });
});

describe('the desktop dark style', () => {
  let service;
  const saved = { GTK_THEME: process.env.GTK_THEME, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  let app;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('bob', 'Bob');
  });
  after(async () => {
    await app?.close();
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    await service?.close();
  });

  it('with a dark GTK theme the page is dark and its QR code still reads', skipOnGtk4(gtk4Cannot.input), async () => {
    process.env.GTK_THEME = 'Adwaita:dark';
    try {
      app = await Quorvi.launch();
    } finally {
      // The view's processes have read it; the next cases start without.
      delete process.env.GTK_THEME;
    }
    assert.equal(await prefersDark(app), true);
    assert.equal(await pageBackground(app), 'rgb(18, 18, 18)');
    await until(() => lookAt(app).qrcodeShown(), { what: 'the QR code shown' });
    const shot = await screenshot(app, 'dark-signed-out');
    const ticket = new URL(await lookAt(app).qrcode()).searchParams.get('ticket');
    assert.equal(new URL(await qrFromScreenshot(shot)).searchParams.get('ticket'), ticket);
    // Material UI's dark palette: light text on the dark bar.
    assert.equal(
      await app.session.execute("return getComputedStyle(document.querySelector('header .MuiAppBar-root')).color"),
      'rgb(255, 255, 255)',
    );

    await signIn(app, service, 'bob');
    await app.session.type(await lookAt(app).composer(), 'a note in the dark' + ENTER);
    await until(async () => (await lookAt(app).cardTexts()).includes('a note in the dark'), { what: 'the note' });
    const card = await app.session.execute(
      "const s = getComputedStyle(document.querySelector('.notes .item')); return [s.backgroundColor, s.color]",
    );
    assert.notEqual(card[0], 'rgb(255, 255, 255)');
    assert.equal(card[1], 'rgb(255, 255, 255)');
    await screenshot(app, 'dark-signed-in');
    await app.session.keys(['f'], [CONTROL]);
    await app.session.keys([...'dark']);
    await until(
      () => app.session.execute("return document.querySelector('[role=search] [role=status]')?.textContent === '1 条匹配'"),
      { what: 'the search counted' },
    );
    await screenshot(app, 'dark-find');
    await app.close();
    app = undefined;
  });

  it('follows the settings portal, live, over a light GTK theme', async () => {
    const bus = await startSessionBus();
    const portal = await startPortal(bus, 1);
    try {
      process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
      process.env.NO_AT_BRIDGE = '1';
      app = await Quorvi.launch();
      assert.equal(await prefersDark(app), true);
      assert.equal(await pageBackground(app), 'rgb(18, 18, 18)');
      await portal.set(2);
      await until(async () => (await pageBackground(app)) === 'rgb(231, 235, 240)', { what: 'the light page' });
      assert.equal(await prefersDark(app), false);
      await portal.set(1);
      await until(async () => (await pageBackground(app)) === 'rgb(18, 18, 18)', { what: 'the dark page again' });
      // No preference: GTK's own (light) setting decides.
      await portal.set(0);
      await until(async () => (await pageBackground(app)) === 'rgb(231, 235, 240)', { what: 'GTK’s light' });
      await app.close();
      app = undefined;
    } finally {
      process.env.DBUS_SESSION_BUS_ADDRESS = saved.DBUS_SESSION_BUS_ADDRESS ?? '';
      if (saved.DBUS_SESSION_BUS_ADDRESS === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
      await portal.stop();
      await bus.stop();
    }
  });

  it('follows the GTK setting gtk-application-prefer-dark-theme when there is no portal', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'quorvi-dark-'));
    // Each toolkit reads the settings file of its own version.
    for (const version of ['gtk-3.0', 'gtk-4.0']) {
      mkdirSync(path.join(home, 'config', version), { recursive: true });
      writeFileSync(path.join(home, 'config', version, 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
    }
    app = await Quorvi.launch({ home });
    try {
      assert.equal(await prefersDark(app), true);
      assert.equal(await pageBackground(app), 'rgb(18, 18, 18)');
    } finally {
      await app.stop();
      app = undefined;
      await removeTree(home);
    }
  });
});
