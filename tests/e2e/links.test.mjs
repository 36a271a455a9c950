// Links in notes, in the real window: a user's click (or Enter) on an http,
// https or mailto link launches the desktop's default handler once with
// exactly that address and the page stays where it was; scripts cannot take
// the window anywhere else or launch anything; the page's
// Content-Security-Policy refuses injected scripts and styles, and the page
// still signs in and publishes under it.
//
// The desktop's handler is a test "browser": a desktop entry in this test's
// own XDG data folder, the default for http, https and mailto in its
// mimeapps.list, whose program appends each argument it is given to a file.
// With a session bus, the desktop's OpenURI portal (a stand-in here) opens
// the link instead.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { startSessionBus } from './lib/bus.mjs';
import { focusRingsShow, needsXtest, onWayland } from './lib/display.mjs';
import { NoteService } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { Keys } from './lib/webdriver.mjs';
import { lookAt, signIn } from './lib/window.mjs';
import { until } from './lib/wait.mjs';

const NOTE = '看看https://example.com/a?b=1吧，或写信 mailto:ann@example.com\n第二行 www.example.org/x.';
// How long a launch that should not happen is given to happen anyway.
const QUIET_MS = 1500;
const TAB = '\uE004';

function installTestBrowser(home) {
  const dataHome = path.join(home, 'data');
  const configHome = path.join(home, 'config');
  const applications = path.join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  const log = path.join(home, 'launched.txt');
  const program = path.join(home, 'test-browser');
  writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
  chmodSync(program, 0o755);
  writeFileSync(
    path.join(applications, 'quorvi-test-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Quorvi test browser',
      `Exec=${program} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const defaults = [
    '[Default Applications]',
    'x-scheme-handler/http=quorvi-test-browser.desktop',
    'x-scheme-handler/https=quorvi-test-browser.desktop',
    'x-scheme-handler/mailto=quorvi-test-browser.desktop',
    '',
  ].join('\n');
  writeFileSync(path.join(configHome, 'mimeapps.list'), defaults);
  writeFileSync(path.join(applications, 'mimeapps.list'), defaults);
  return { launched: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) };
}

describe('links in notes and the page policy', () => {
  let service;
  let app;
  let home;
  let browser;
  let scripts;
  let scriptRequests = 0;

  before(async () => {
    // A server of remote scripts, to see whether the page even asks.
    scripts = createServer((request, response) => {
      scriptRequests += 1;
      response.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' });
      response.end('window.__remoteRan = true;');
    });
    await new Promise((resolve) => scripts.listen(0, '127.0.0.1', resolve));
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-links-'));
    browser = installTestBrowser(home);
    app = await Quorvi.launch({ home });
  });
  after(async () => {
    await app?.stop();
    await new Promise((resolve) => scripts?.close(resolve));
    await removeTree(home);
    // Last: it throws when notesvc failed inside, after the rest is cleaned up.
    await service?.close();
  });

  const run = (script, ...args) => app.session.execute(script, ...args);
  // What must not change when a link goes out: the document (a mark set on
  // its window), its address and its scroll positions.
  const placeMark = () =>
    run(`window.__stayed = (window.__stayed ?? 0) + 1;
         return { mark: window.__stayed, href: location.href, scroll: window.scrollY,
                  list: document.querySelector('main')?.scrollTop ?? null };`);
  const place = () =>
    run(`return { mark: window.__stayed ?? 0, href: location.href, scroll: window.scrollY,
                  list: document.querySelector('main')?.scrollTop ?? null };`);
  const windowCount = async () => (await app.session.command('GET', '/window/handles')).length;

  it('refuses scripts and styles injected into the document, and reports each', async () => {
    const { port } = scripts.address();
    const result = await app.session.executeAsync(
      `const [remote, done] = arguments;
       const violations = [];
       document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
       const inline = document.createElement('script');
       inline.textContent = 'window.__inlineRan = true';
       document.head.append(inline);
       const external = document.createElement('script');
       external.src = remote;
       document.head.append(external);
       const style = document.createElement('style');
       style.textContent = 'body { outline: 7px solid rgb(1, 2, 3) !important }';
       document.head.append(style);
       setTimeout(() => done({
         violations,
         inline: window.__inlineRan === true,
         remote: window.__remoteRan === true,
         styled: getComputedStyle(document.body).outlineWidth === '7px',
       }), 1000);`,
      `http://127.0.0.1:${port}/injected.js`,
    );
    assert.equal(result.inline, false, 'the inline script ran');
    assert.equal(result.remote, false, 'the remote script ran');
    assert.equal(result.styled, false, 'the injected style applied');
    assert.equal(scriptRequests, 0, 'the remote script was requested');
    assert.ok(result.violations.includes('script-src-elem') || result.violations.includes('script-src'), result.violations.join());
    assert.ok(result.violations.filter((d) => d.startsWith('script-src')).length >= 2, result.violations.join());
    assert.ok(result.violations.some((d) => d.startsWith('style-src')), result.violations.join());
  });

  it('still styles, signs in and publishes under the policy, a note\'s addresses as links', skipOnGtk4(gtk4Cannot.input), async () => {
    // Material UI's styles are elements with the document's nonce.
    const styles = await run(`return [...document.querySelectorAll('style[data-emotion]')]
      .map((s) => ({ nonce: s.nonce, rules: s.sheet?.cssRules.length ?? 0 }))`);
    assert.ok(styles.length > 0);
    assert.ok(styles.every((s) => /^[0-9a-f]{32}$/.test(s.nonce) && s.rules > 0), JSON.stringify(styles));

    await signIn(app, service, 'alice');
    const view = lookAt(app);
    const field = await view.composer();
    for (const [index, line] of NOTE.split('\n').entries()) {
      if (index > 0) await app.session.keys([Keys.ENTER], [Keys.SHIFT]);
      await app.session.type(field, line);
    }
    await app.session.type(field, Keys.ENTER);
    await until(async () => (await view.cardTexts()).includes(NOTE), { what: 'the published note' });
    const links = await run(`return [...document.querySelectorAll('.notes .item a')].map((a) =>
      ({ text: a.textContent, href: a.getAttribute('href'), name: a.getAttribute('aria-label'), tab: a.tabIndex }))`);
    assert.deepEqual(links, [
      { text: 'https://example.com/a?b=1', href: 'https://example.com/a?b=1', name: 'https://example.com/a?b=1', tab: 0 },
      { text: 'mailto:ann@example.com', href: 'mailto:ann@example.com', name: 'mailto:ann@example.com', tab: 0 },
      { text: 'www.example.org/x', href: 'https://www.example.org/x', name: 'https://www.example.org/x', tab: 0 },
    ]);
  });

  it('opens a clicked link in the desktop\'s browser once, with exactly its address, and stays', skipOnGtk4(gtk4Cannot.input), async () => {
    const before = await placeMark();
    await app.session.click(await app.session.find('.notes .item a[href^="https://example.com"]'));
    await until(() => browser.launched().length > 0, { what: 'the test browser launched' });
    await sleep(QUIET_MS);
    assert.deepEqual(browser.launched(), ['https://example.com/a?b=1']);
    assert.deepEqual(await place(), before);
    assert.equal(await windowCount(), 1);
    assert.equal(await view().dialogText(), null);
  });

  it('reaches the links with Tab inside their card, rings them, opens mail with Enter', skipOnGtk4(gtk4Cannot.input), async () => {
    const before = await placeMark();
    const focusedLink = () =>
      run(`const a = document.activeElement; const style = getComputedStyle(a);
        return { href: a.getAttribute('href'), ring: style.outlineStyle + ' ' + style.outlineWidth };`);
    await run("document.querySelector('.notes .item button[aria-label=settings]').focus()");
    await app.session.keys([TAB]);
    const ring = focusRingsShow ? 'solid 2px' : 'none 0px';
    assert.deepEqual(await focusedLink(), { href: 'https://example.com/a?b=1', ring });
    await app.session.keys([TAB]);
    assert.deepEqual(await focusedLink(), { href: 'mailto:ann@example.com', ring });
    await app.session.keys([Keys.ENTER]);
    await until(() => browser.launched().length > 1, { what: 'the mail link launched' });
    await app.session.click(await app.session.find('.notes .item a[href^="https://www."]'));
    await until(() => browser.launched().length > 2, { what: 'the www link launched' });
    await sleep(QUIET_MS);
    assert.deepEqual(browser.launched().slice(1), ['mailto:ann@example.com', 'https://www.example.org/x']);
    assert.deepEqual(await place(), before);
  });

  it('keeps page scripts from leaving the page or launching anything', async () => {
    const launchedBefore = browser.launched();
    const before = await placeMark();
    await run(`location.href = 'https://example.net/assigned'`);
    await sleep(300);
    await run(`location.replace('http://example.net/replaced')`);
    await sleep(300);
    await run(`window.open('https://example.net/opened'); window.open('mailto:x@example.net', '_blank')`);
    await run(`const form = document.createElement('form');
      form.method = 'post'; form.action = 'https://example.net/posted';
      document.body.append(form); form.submit(); form.remove();`);
    await sleep(300);
    await run(`const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh'; meta.content = '0;url=https://example.net/refreshed';
      document.head.append(meta);`);
    await run(`location.href = 'file:///etc/passwd'`);
    await sleep(QUIET_MS);
    assert.deepEqual(await place(), before);
    assert.equal(await windowCount(), 1);
    assert.deepEqual(browser.launched(), launchedBefore);
    assert.equal(await view().dialogText(), null);
  });

  it('takes a link dragged onto the window as a drop: the page stays, nothing is launched', { skip: needsXtest }, async () => {
    const dragSource = process.env.QUORVI_DRAG_SOURCE;
    assert.ok(dragSource, 'QUORVI_DRAG_SOURCE names the drag helper');
    const launchedBefore = browser.launched();
    const before = await placeMark();
    const rect = await app.session.windowRect();
    await promisify(execFile)(
      dragSource,
      [String(rect.x + 150), String(rect.y + 200), 'links', 'https://example.net/dragged'],
      { timeout: 30000 },
    );
    await sleep(QUIET_MS);
    assert.deepEqual(await place(), before);
    assert.equal(await windowCount(), 1);
    assert.deepEqual(browser.launched(), launchedBefore);
  });

  it('refuses a clicked link the host will not hand over, says why and launches nothing', skipOnGtk4(gtk4Cannot.input), async () => {
    const launchedBefore = browser.launched();
    const before = await placeMark();
    // Links the page itself never makes, put in a card from outside.
    const plant = (href) =>
      run(`const a = document.createElement('a'); a.href = arguments[0]; a.id = 'planted';
        a.textContent = 'planted'; document.querySelector('.notes .item .MuiCardContent-root p').append(a)`, href);
    const cases = [
      ['https://bank.example@evil.example/', '无法打开链接：地址含有用户名或密码'],
      ['ftp://example.com/f', '无法打开链接：不支持的地址类型：ftp'],
    ];
    for (const [href, text] of cases) {
      await plant(href);
      await app.session.click(await app.session.find('#planted'));
      await until(async () => (await view().dialogText()) === text, { what: `the dialog for ${href}` });
      await app.session.keys([Keys.ENTER]);
      await until(async () => (await view().dialogText()) === null, { what: 'the dialog closed' });
      await run("document.getElementById('planted').remove()");
    }
    // WebKit itself never follows these from the page: no dialog either.
    for (const href of ['file:///etc/passwd', 'javascript:window.__ran = true']) {
      await plant(href);
      await app.session.click(await app.session.find('#planted'));
      await sleep(500);
      assert.equal(await view().dialogText(), null, href);
      await run("document.getElementById('planted').remove()");
    }
    await sleep(QUIET_MS);
    assert.equal(await run('return window.__ran ?? false'), false);
    assert.deepEqual(browser.launched(), launchedBefore);
    assert.deepEqual(await place(), before);
    assert.equal(await windowCount(), 1);
  });

  function view() {
    return lookAt(app);
  }
});

describe('links through the desktop portal', () => {
  let bus;
  let portal;
  let portalOutput = '';
  let portalExited;
  let app;
  let home;
  let browser;
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;

  before(async () => {
    assert.ok(process.env.QUORVI_OPENURI_PORTAL, 'QUORVI_OPENURI_PORTAL names the portal stand-in');
    bus = await startSessionBus();
    portal = spawn(process.env.QUORVI_OPENURI_PORTAL, ['0'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    portal.stdout.setEncoding('utf8').on('data', (chunk) => (portalOutput += chunk));
    portalExited = new Promise((resolve) => portal.on('exit', resolve));
    await until(() => portalOutput.includes('ready'), { what: 'the OpenURI portal' });
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-links-portal-'));
    // Installed too, so a launch that bypassed the portal would show.
    browser = installTestBrowser(home);
    process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    app = await Quorvi.launch({ home });
  });
  after(async () => {
    await app?.stop();
    if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
    portal?.stdin.end();
    await portalExited;
    await bus?.stop();
    await removeTree(home);
  });

  const opened = () => portalOutput.split('\n').filter((line) => line.startsWith('open '));
  // The parent window as the portal names it: "x11:<xid>" on X11. On Wayland
  // a handle comes only through the compositor's xdg-foreign exporter, which
  // the headless weston does not offer: there the portal gets none.
  const parent = onWayland ? '(?:wayland:\\S+)?' : 'x11:[0-9a-f]+';
  const clickPlanted = async (href) => {
    await app.session.execute(`document.getElementById('planted')?.remove();
      const a = document.createElement('a'); a.href = arguments[0]; a.id = 'planted';
      a.textContent = 'planted'; a.style.cssText = 'position:fixed;left:20px;top:120px;z-index:9999';
      document.body.append(a)`, href);
    await app.session.click(await app.session.find('#planted'));
  };

  it('hands a clicked link to the portal with the window as parent, and nothing else launches', skipOnGtk4(gtk4Cannot.input), async () => {
    await clickPlanted('https://example.com/a?b=1');
    await until(() => opened().length > 0, { what: 'the portal asked to open' });
    await sleep(QUIET_MS);
    const [line, ...more] = opened();
    assert.deepEqual(more, []);
    assert.match(line, new RegExp(`^open ${parent} https://example\\.com/a\\?b=1$`));
    assert.deepEqual(browser.launched(), []);
    assert.equal(await lookAt(app).dialogText(), null);
    assert.equal(await app.session.execute('return location.href'), 'quorvi://localhost/');
  });

  it('shows the dialog when the portal cannot open the link', skipOnGtk4(gtk4Cannot.input), async () => {
    portal.stdin.write('2\n');
    await until(() => portalOutput.includes('response 2'), { what: 'the portal set to fail' });
    await clickPlanted('mailto:ann@example.com');
    await until(async () => (await lookAt(app).dialogText())?.startsWith('无法打开链接：'), {
      what: 'the failure dialog',
    });
    assert.equal(await lookAt(app).dialogText(), '无法打开链接：桌面无法打开此地址');
    assert.match(opened().at(-1), new RegExp(`^open ${parent} mailto:ann@example\\.com$`));
    assert.deepEqual(browser.launched(), []);
  });
});
