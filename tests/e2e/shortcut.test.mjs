// The capture shortcut through the desktop's global shortcuts portal, with a
// stand-in portal on a private session bus: Quorvi names itself to the
// portal's registry before any other portal call, binds "记录想法" with
// Ctrl+Alt+N as the preferred trigger, and a press brings the window up with
// the keyboard in the composer and its text untouched. Desktops without the
// portal, or that refuse the shortcut, see nothing new.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { startSessionBus } from './lib/bus.mjs';
import { startShortcutsPortal as startPortal } from './lib/shortcuts_portal.mjs';
import { NoteService } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { lookAt, signIn } from './lib/window.mjs';

const run = promisify(execFile);
const CONTROL = '\uE009';

// The application's window as the X server names it.
async function quorviWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quorvi$']).catch(() => ({ stdout: '' }));
  const windows = stdout.split('\n').filter(Boolean);
  return windows.length === 1 ? windows[0] : undefined;
}

// The session bus for the application started next, and its accessibility
// bus kept out (it would outlive the test's bus).
function useBus(bus) {
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.DBUS_SESSION_BUS_ADDRESS = bus?.address ?? '';
  if (!bus) delete process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.NO_AT_BRIDGE = '1';
  return () => {
    if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
  };
}

const composerFocused = (app) => app.session.execute('return document.activeElement?.closest("footer") !== null');
const shownErrors = (app) =>
  app.session.execute(
    "return [...document.querySelectorAll('[role=alert], [role=alertdialog], [role=dialog]')].map((e) => e.textContent)",
  );
// What GLib and GTK complain about on standard error.
// WebKit's own automation link may warn as the driver's session ends; that
// is the test harness, not the window.
const complaints = (app) =>
  app.stderr.text.split('\n').filter((line) => /CRITICAL|WARNING|ERROR/.test(line) && !line.includes('RemoteInspector'));

describe('the capture shortcut where the desktop has the global shortcuts portal', () => {
  let service;
  let bus;
  let portal;
  let app;
  let restore;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('carol', 'Carol');
    bus = await startSessionBus();
    portal = await startPortal(bus, 'full');
    restore = useBus(bus);
    app = await Quorvi.launch();
    await signIn(app, service, 'carol');
    // The page counts what the host dispatches, for the cases that look for
    // nothing to change.
    await app.session.execute("window.__activations = 0; window.addEventListener('quorvi-activate', () => (window.__activations += 1))");
  });
  after(async () => {
    await app?.close();
    restore?.();
    await portal?.stop();
    await bus?.stop();
    await service?.close();
  });

  it('registers as com.plumtic.note before any other portal call, then binds "记录想法" with Ctrl+Alt+N, parented to the window', async () => {
    await until(() => portal.calls().some((line) => line.startsWith('call BindShortcuts')), { what: 'the bind' });
    const calls = portal.calls();
    assert.equal(calls[0], 'call Register com.plumtic.note', calls.join('\n'));
    assert.equal(calls.filter((line) => line.startsWith('call Register')).length, 1);
    // The colour scheme is still read, after the registration.
    assert.ok(calls.includes('call ReadOne org.freedesktop.appearance color-scheme'), calls.join('\n'));
    assert.ok(calls.indexOf('get org.freedesktop.portal.GlobalShortcuts.version') < calls.indexOf('call CreateSession'));
    const [id, description, trigger, parent] = calls.find((line) => line.startsWith('call BindShortcuts')).slice('call BindShortcuts '.length).split('|');
    assert.deepEqual([id, description, trigger], ['capture', '记录想法', 'CTRL+ALT+n']);
    const win = await until(quorviWindow, { what: 'the window' });
    assert.match(parent, /^x11:[0-9a-f]+$/);
    assert.equal(parseInt(parent.slice(4), 16), Number(win));
  });

  it('a press brings the window up from another application with the keyboard in the composer, its text untouched', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    await app.session.type(await view.composer(), '半句想法 and a draft');
    const win = await until(quorviWindow, { what: 'the window' });
    // Another application has the keyboard, and inside Quorvi the find field had it last.
    await app.session.keys(['f'], [CONTROL]);
    await until(() => app.session.execute("return document.activeElement?.getAttribute('aria-label') === '查找笔记'"), {
      what: 'the find field focused',
    });
    const other = spawn('xmessage', ['-geometry', '+700+100', 'another application'], { stdio: 'ignore' });
    try {
      const [otherWin] = await until(
        async () => (await run('xdotool', ['search', '--onlyvisible', '--name', '^xmessage$'])).stdout.split('\n').filter(Boolean),
        { what: 'the other window' },
      );
      await run('xdotool', ['windowfocus', '--sync', otherWin]);
      await until(async () => !(await app.session.execute('return document.hasFocus()')), { what: 'Quorvi without the keyboard' });

      await portal.press();
      await until(() => composerFocused(app), { what: 'the composer focused' });
      assert.equal(await view.fieldValue(), '半句想法 and a draft');
      assert.equal(await app.session.execute('return document.hasFocus()'), true);
      assert.equal((await run('xdotool', ['getwindowfocus'])).stdout.trim(), win);
    } finally {
      other.kill('SIGTERM');
    }

    // The keyboard left the page's elements altogether.
    await app.session.execute('document.activeElement.blur()');
    await portal.press();
    await until(() => composerFocused(app), { what: 'the composer focused again' });
    assert.equal(await view.fieldValue(), '半句想法 and a draft');
  });

  it('a press while the composer has the keyboard changes nothing, and a press of another shortcut is not ours', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    await app.session.execute(`
      const field = document.querySelector('footer textarea:not([aria-hidden])');
      field.focus();
      field.setSelectionRange(2, 5);`);
    const selection = "const f = document.activeElement; return [f.value, f.selectionStart, f.selectionEnd, document.querySelector('footer textarea:not([aria-hidden])') === f]";
    const before = await app.session.execute(selection);
    assert.deepEqual(before.slice(1), [2, 5, true]);

    const count = await app.session.execute('return window.__activations');
    await portal.press('something-else');
    await portal.press();
    await until(async () => (await app.session.execute('return window.__activations')) > count, { what: 'the press dispatched' });
    // The other id came first and was not dispatched.
    assert.equal(await app.session.execute('return window.__activations'), count + 1);
    assert.deepEqual(await app.session.execute(selection), before);
    assert.equal(await view.fieldValue(), '半句想法 and a draft');
    assert.deepEqual(await shownErrors(app), []);
  });
});

describe('desktops without the capture shortcut', () => {
  let service;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('dave', 'Dave');
  });
  after(async () => service?.close());

  const cases = [
    { name: 'a portal without global shortcuts or the registry (xdg-desktop-portal 1.16)', mode: 'old' },
    { name: 'a desktop that refuses the shortcut', mode: 'refuse' },
    { name: 'a session bus without any portal', mode: null },
  ];
  for (const { name, mode } of cases) {
    it(`${name}: the window starts as before and shows nothing`, async () => {
      const bus = await startSessionBus();
      const portal = mode ? await startPortal(bus, mode) : null;
      const restore = useBus(bus);
      let app;
      try {
        app = await Quorvi.launch();
        await signIn(app, service, 'dave');
        await until(() => lookAt(app).composer(), { what: 'the composer' });
        if (mode === 'refuse') {
          await until(() => portal.calls().some((line) => line.startsWith('call BindShortcuts')), { what: 'the bind' });
          assert.equal(portal.calls()[0], 'call Register com.plumtic.note');
        }
        if (mode === 'old') {
          // Only the colour scheme is asked; no session is made.
          await until(() => portal.calls().length > 0, { what: 'the colour-scheme read' });
          assert.deepEqual(portal.calls(), ['call ReadOne org.freedesktop.appearance color-scheme']);
        }
        assert.deepEqual(await shownErrors(app), []);
        assert.deepEqual(complaints(app), []);
      } finally {
        await app?.close();
        restore();
        await portal?.stop();
        await bus.stop();
      }
    });
  }
});
