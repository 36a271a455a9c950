// The page-host channel in the real web view: call records posted through
// the host's posting function, answered through the promise the message
// handler returns.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { serviceUrl } from './lib/notesvc.mjs';
import { Quorvi } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';

// Installs window.__call(cmd, args): the same protocol invokeCommand speaks,
// resolving to {ok: value} or {err: value} so both outcomes can be compared.
const INSTALL_CALL = `
  window.__call = (cmd, args = {}) => new Promise((resolve) => {
    const [ok, err] = crypto.getRandomValues(new Uint32Array(2));
    const remove = () => { delete window['_' + ok]; delete window['_' + err]; };
    Object.defineProperty(window, '_' + ok, { value: (v) => { remove(); resolve({ ok: v }); }, configurable: true });
    Object.defineProperty(window, '_' + err, { value: (v) => { remove(); resolve({ err: v }); }, configurable: true });
    window.__quorviPost(JSON.stringify({ cmd, callback: ok, error: err, ...args }));
  });
`;

// Keeps what the page writes to its console as warnings and errors.
const CAPTURE_CONSOLE = `
  window.__console = [];
  for (const level of ['warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...parts) => { window.__console.push([level, parts.join(' ')]); original(...parts); };
  }
`;

describe('the page-host channel', () => {
  let app;
  before(async () => {
    app = await Quorvi.launch();
    await app.session.execute(INSTALL_CALL + CAPTURE_CONSOLE);
  });
  after(async () => {
    await app?.close();
  });

  const call = (cmd, args) =>
    app.session.executeAsync(
      'const done = arguments[arguments.length - 1]; window.__call(arguments[0], arguments[1]).then(done);',
      cmd,
      args,
    );

  it('log prints its line and fulfils with null', async () => {
    assert.deepEqual(await call('log', { msg: 'hello from e2e 你好', other: 1 }), { ok: null });
    await app.stdout.waitFor((text) => text.includes('debug msg is : hello from e2e 你好\n'));
  });

  it('rejects bad calls with the texts the page expects', async () => {
    const cases = [
      ['Log', { msg: 'x' }, 'command Log not found'],
      ['log', {}, 'invalid args `msg` for command `log`: command log missing required key msg'],
      ['log', { msg: null }, 'invalid args `msg` for command `log`: invalid type: null, expected a string'],
      ['log', { msg: 5 }, 'invalid args `msg` for command `log`: invalid type: integer `5`, expected a string'],
      ['log', { msg: [1] }, 'invalid args `msg` for command `log`: invalid type: sequence, expected a string'],
      ['plugin:fs|read', {}, 'plugin fs not found'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await call(cmd, args), { err: text }, cmd);
    }
  });

  it('prints 1,000 log lines in call order', async () => {
    const results = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      Promise.all(Array.from({ length: 1000 }, (_, i) => window.__call('log', { msg: 'seq ' + i })))
        .then((all) => done(all.filter((r) => r.ok === null).length));
    `);
    assert.equal(results, 1000);
    await app.stdout.waitFor((text) => text.includes('debug msg is : seq 999\n'));
    const seen = app.stdout.lines('debug msg is : seq ').map((line) => Number(line.slice('debug msg is : seq '.length)));
    assert.deepEqual(seen, Array.from({ length: 1000 }, (_, i) => i));
  });

  it('warns once for a reply whose callback is gone, and reports unparsable records', async () => {
    await app.session.execute(`
      window.__console.length = 0;
      window.__quorviPost(JSON.stringify({ cmd: 'log', msg: 'orphan', callback: 11, error: 12 }));
      window.__quorviPost('{not json');
    `);
    await sleep(500);
    const messages = await app.session.execute('return window.__console');
    const warnings = messages.filter(([level]) => level === 'warn');
    assert.equal(warnings.length, 1, JSON.stringify(messages));
    assert.match(warnings[0][1], /11/);
    assert.ok(messages.some(([level, text]) => level === 'error' && text.startsWith('JSON error: ')));
  });

  it('refuses records nested too deep, or with numbers past the double range, and goes on', async () => {
    await app.session.execute(`
      window.__console.length = 0;
      const head = '{"cmd":"x","callback":1,"error":2,"__hostModule":"http","message":';
      window.__quorviPost(head + '['.repeat(200000) + ']'.repeat(200000) + '}');
      window.__quorviPost('{"cmd":"log","callback":3,"error":4,"msg":1e400}');
    `);
    assert.deepEqual(await call('log', { msg: 'still serving' }), { ok: null });
    const errors = (await app.session.execute('return window.__console')).filter(([level]) => level === 'error');
    assert.deepEqual(errors.map(([, text]) => text), [
      'JSON error: parse error at line 1, column 194: nesting deeper than 128 levels',
      "JSON error: number overflow parsing '1e400'",
    ]);
  });

  it('keeps the view on the page origin', async () => {
    await app.session.execute("location.assign('file:///etc/hostname')");
    await app.session.execute("window.open('https://example.invalid/')");
    await sleep(500);
    assert.equal(await app.session.execute('return location.origin'), 'quorvi://localhost');
    assert.equal(await app.session.execute('return typeof window.__call'), 'function');
  });
});

// A service that answers nothing until told to, on the build's service
// address: the page's requests stay in flight while the test reloads it.
describe('an answer for a page that was reloaded meanwhile', () => {
  let waiting = [];
  let server;
  let app;
  before(async () => {
    server = createServer((req, res) => waiting.push(res));
    await new Promise((resolve) => server.listen(Number(serviceUrl.port), serviceUrl.hostname, resolve));
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve) ?? resolve());
  });

  it('reaches the new page as one console warning each', async () => {
    // The first page's start-up requests are in flight; reload, and wait for
    // the new page's own.
    await until(() => waiting.length >= 1, { what: "the first page's requests" });
    await sleep(300);
    const first = waiting;
    waiting = [];
    await app.session.execute('setTimeout(() => location.reload(), 0)');
    await until(() => waiting.length >= 1, { what: "the reloaded page's request" });
    await app.session.execute(CAPTURE_CONSOLE);

    for (const res of first) res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
    const warnings = () =>
      app.session.execute("return window.__console.filter(([level]) => level === 'warn').map(([, text]) => text)");
    await until(async () => (await warnings()).length >= first.length, { what: 'the warnings' });
    await sleep(300);
    const seen = await warnings();
    assert.equal(seen.length, first.length, JSON.stringify(seen));
    for (const text of seen) assert.match(text, /^callback id \d+ not found in window; reply dropped$/);
  });
});
