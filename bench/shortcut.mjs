// The capture shortcut against a second launch: from the global shortcuts
// portal's Activated (the test build's stand-in portal on a private session
// bus) to the composer focused, beside a second `quorvi`'s exec to the
// composer focused, in alternating order on one signed-in window (the test
// build's quorvi-webdriver against the real notesvc). Both end at the
// composer's focus event, stamped in the page on the wall clock. Also the
// cost of naming the application to the portal's registry first: how much
// later the colour-scheme read reaches the portal than the registration, at
// start-up. Figures only, no floor. Binaries: those of build-test, or
// QUORVI_TEST_BUILD.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const build = process.env.QUORVI_TEST_BUILD ?? path.join(root, 'build-test');
process.env.QUORVI_WEBDRIVER_BINARY ??= path.join(build, 'src/app/quorvi-webdriver');
process.env.NOTESVC_BINARY ??= path.join(build, 'notesvc/notesvc');
process.env.QUORVI_SHORTCUTS_PORTAL ??= path.join(build, 'tests/e2e/global_shortcuts_portal');
process.env.QUORVI_SERVICE_URL ??= /QUORVI_SERVICE_URL:\w+=(.*)/.exec(readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8'))[1];

const { startSessionBus } = await import('../tests/e2e/lib/bus.mjs');
const { NoteService } = await import('../tests/e2e/lib/notesvc.mjs');
const { Quorvi, binary } = await import('../tests/e2e/lib/quorvi.mjs');
const { startShortcutsPortal } = await import('../tests/e2e/lib/shortcuts_portal.mjs');
const { until } = await import('../tests/e2e/lib/wait.mjs');
const { signIn } = await import('../tests/e2e/lib/window.mjs');

const ROUNDS = Number(process.env.QUORVI_BENCH_SHORTCUT_ROUNDS ?? 15);
const LAUNCHES = Number(process.env.QUORVI_BENCH_SHORTCUT_LAUNCHES ?? 5);

// In the page: the keyboard leaves the composer, and its next focus event
// is stamped on the wall clock.
const ARM = `
  document.activeElement?.blur();
  window.__focusedAt = 0;
  document.querySelector('footer textarea:not([aria-hidden])').addEventListener('focus',
    () => (window.__focusedAt = performance.timeOrigin + performance.now()), { once: true });`;

const nowMs = () => performance.timeOrigin + performance.now();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1);
const spread = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return `median ${fmt(median(xs))} ms (min ${fmt(sorted[0])}, max ${fmt(sorted.at(-1))}, n ${xs.length})`;
};

const service = await NoteService.start();
const bus = await startSessionBus();
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
process.env.NO_AT_BRIDGE = '1';
const portal = await startShortcutsPortal(bus, 'full');
let app;
try {
  await service.addUser('bench', 'Bench');

  // Start-up: registration → colour-scheme read, over several launches.
  const registryCost = [];
  for (let i = 0; i < LAUNCHES; i += 1) {
    const seen = portal.timedCalls().length;
    const launched = await Quorvi.launch();
    const calls = portal.timedCalls().slice(seen);
    const register = calls.find(({ call }) => call.startsWith('call Register'));
    const read = calls.find(({ call }) => call.startsWith('call ReadOne'));
    registryCost.push(read.ms - register.ms);
    await launched.close();
  }

  app = await Quorvi.launch();
  await signIn(app, service, 'bench');
  await until(() => portal.calls().some((line) => line.startsWith('call BindShortcuts')), { what: 'the shortcut bound' });

  const focusedAt = async () => {
    await until(() => app.session.execute('return window.__focusedAt'), { what: 'the composer focused' });
    return app.session.execute('return window.__focusedAt');
  };
  const byShortcut = async () => {
    await app.session.execute(ARM);
    const pressedAt = await portal.press();
    return (await focusedAt()) - pressedAt;
  };
  const bySecondLaunch = async () => {
    await app.session.execute(ARM);
    const started = nowMs();
    const second = spawn(binary, [], {
      env: { ...process.env, HOME: app.home, XDG_DATA_HOME: path.join(app.home, 'data'), XDG_CACHE_HOME: path.join(app.home, 'cache') },
      stdio: 'ignore',
    });
    const exited = new Promise((resolve) => second.on('exit', resolve));
    const ms = (await focusedAt()) - started;
    await exited;
    return ms;
  };

  const shortcut = [];
  const launch = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const order = i % 2 === 0 ? [[shortcut, byShortcut], [launch, bySecondLaunch]] : [[launch, bySecondLaunch], [shortcut, byShortcut]];
    for (const [figures, measure] of order) figures.push(await measure());
  }
  console.log(`shortcut: ${ROUNDS} rounds, alternating`);
  console.log(`  Activated → composer focused       ${spread(shortcut)}`);
  console.log(`  second launch → composer focused   ${spread(launch)}`);
  console.log(`  shortcut / second launch           ${(median(shortcut) / median(launch)).toFixed(3)}`);
  console.log(`  registration → colour-scheme read  ${spread(registryCost)} (start-up, ${LAUNCHES} launches)`);
} finally {
  await app?.close();
  await portal.stop();
  await bus.stop();
  await service.close();
}
