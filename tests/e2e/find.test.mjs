// Every note at hand: an account of 2,500 notes, made through notesvc's own
// API, is copied into the window's IndexedDB in the background; find
// reaches the oldest note, a #tag finds exactly the notes carrying it, and
// signing out leaves no note text in the page's storage for the next
// account to see.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { assertAxeClean } from './lib/axe.mjs';
import { NoteService, appId, serviceUrl } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { lookAt, menusClosed, settledMenuItem, signIn } from './lib/window.mjs';

const CONTROL = '\uE009';
const ESCAPE = '\uE00C';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const COUNT = 2500;

// What the account holds: note n (1 the oldest) says which it is; a few
// carry #读书, others look alike but carry another tag or none.
const OLDEST = '去年春天读《百年孤独》的那条笔记 #读书';
function contentOf(n) {
  if (n === 1) return OLDEST;
  if (n % 500 === 0) return `第 ${n} 条 #读书`;
  if (n % 700 === 0) return `第 ${n} 条 #读书会`;
  if (n === 1234) return `第 ${n} 条 见 https://example.com/#读书`;
  return `第 ${n} 条想法`;
}
const TAGGED = [1, 500, 1000, 1500, 2000, 2500].map(contentOf);

// One call to the service as the page makes it.
async function call(method, pathname, { token, body } = {}) {
  const headers = { 'X-Auth-AppId': appId };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(new URL(pathname, serviceUrl), {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
}

// A token of `user`'s, got as the window gets one: a ticket, approved.
async function tokenOf(service, user) {
  const qrcode = await call('GET', '/note/get-login-qrcode');
  assert.equal(qrcode.code, 0, JSON.stringify(qrcode));
  await service.approve(qrcode.data.qrcode_url, user);
  const answer = await call('POST', '/note/check-login-ticket', { body: { ticket: qrcode.data.ticket } });
  assert.equal(answer.code, 0, JSON.stringify(answer));
  return answer.data.token;
}

async function create(token, content) {
  const answer = await call('POST', '/note/create-note', { token, body: { content } });
  assert.equal(answer.code, 0, JSON.stringify(answer));
}

describe('finding among every note of the account', () => {
  let service;
  let app;
  let view;
  const madeIn = {};

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    await service.addUser('bob', 'Bob');
    const alice = await tokenOf(service, 'alice');
    const started = Date.now();
    // In order, so that ids grow with n: a few at a time.
    for (let n = 1; n <= COUNT; n += 1) await create(alice, contentOf(n));
    madeIn.ms = Date.now() - started;
    await create(await tokenOf(service, 'bob'), 'bob 的笔记');
    app = await Quorvi.launch();
    view = lookAt(app);
  });
  after(async () => {
    await app?.close();
    // Last: it throws when notesvc failed inside, after the rest is cleaned up.
    await service?.close();
  });

  const run = (script, ...args) => app.session.execute(script, ...args);
  const count = () => run("return document.querySelector('.find-count')?.textContent ?? null");
  const findValue = () => run("return document.querySelector('input[aria-label=查找笔记]')?.value ?? null");
  // The found cards, all of them: the list renders only those near the
  // view, so it is read from the end and again from the top.
  const allCards = async () => {
    const atEnd = await view.cardTexts();
    await run("const main = document.querySelector('main'); main.dispatchEvent(new WheelEvent('wheel')); main.scrollTop = 0");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const atTop = await view.cardTexts();
    return [...new Set([...atTop, ...atEnd])];
  };
  // The list's scroll position once it has stopped moving.
  const settledScroll = async () => {
    let last = null;
    return until(async () => {
      const now = await run("return document.querySelector('main').scrollTop");
      const settled = now === last;
      last = now;
      if (!settled) await new Promise((resolve) => setTimeout(resolve, 200));
      return settled ? { now } : null;
    }, { what: 'the list to stop scrolling' }).then(({ now }) => now);
  };
  const openFind = async () => {
    await app.session.keys(['f'], [CONTROL]);
    await until(() => run("return document.activeElement?.getAttribute('aria-label') === '查找笔记'"), {
      what: 'the find field',
    });
    return app.session.find('input[aria-label=查找笔记]');
  };

  it('finds the oldest of 2,500 notes, never loaded on screen', skipOnGtk4(gtk4Cannot.input), async () => {
    await signIn(app, service, 'alice');
    await until(async () => (await view.cardTexts()).includes(contentOf(COUNT)), { what: 'the newest notes' });
    const signedIn = Date.now();
    const field = await openFind();
    await app.session.type(field, '百年孤独');
    // Until the copy has reached it, the search says how far it got.
    await until(async () => (await count()) === '1 条匹配', { what: 'the oldest note found', timeoutMs: 60000 });
    const reached = Date.now() - signedIn;
    assert.deepEqual(await view.cardTexts(), [OLDEST]);
    assert.equal(await run("return document.querySelector('.notes mark')?.textContent"), '百年孤独');
    console.log(`# made ${COUNT} notes in ${madeIn.ms} ms; find reached the oldest ${reached} ms after sign-in`);

    await app.session.keys([ESCAPE]);
    await until(async () => (await findValue()) === null, { what: 'the find field to close' });
    const cards = await view.cardTexts();
    assert.ok(cards.includes(contentOf(COUNT)) && !cards.includes(OLDEST), cards.join('\n'));
  });

  it('finds by #tag exactly the notes carrying it, typed or activated in a card', skipOnGtk4(gtk4Cannot.input), async () => {
    // Scrolled up a way first (once the list's own smooth scroll to its end
    // is over): the list comes back there after the search.
    await settledScroll();
    await run("const main = document.querySelector('main'); main.dispatchEvent(new WheelEvent('wheel')); main.scrollTop -= 3000");
    const scrolled = await settledScroll();
    const shownBefore = await view.cardTexts();
    const field = await openFind();
    await app.session.type(field, '#读书');
    await until(async () => (await count()) === `${TAGGED.length} 条匹配`, { what: 'the tagged notes' });
    await app.screenshot('find-tag');
    await assertAxeClean(app, 'found by tag');
    assert.deepEqual((await allCards()).sort(), [...TAGGED].sort());
    await app.session.keys([ESCAPE]);
    await until(async () => (await findValue()) === null, { what: 'the find field to close' });
    await until(async () => Math.abs((await run("return document.querySelector('main').scrollTop")) - scrolled) <= 2, {
      what: 'the list scrolled where it was',
    });
    assert.deepEqual(await view.cardTexts(), shownBefore);
    await run("const main = document.querySelector('main'); main.scrollTop = main.scrollHeight");
    await new Promise((resolve) => setTimeout(resolve, 300));

    // The newest note is in view: its tag, activated with the keyboard.
    const tag = await until(
      () => run("return [...document.querySelectorAll('.notes .item button[data-tag]')].find((b) => b.textContent === '#读书') ?? null"),
      { what: 'the tag in the newest card' },
    );
    await run('arguments[0].focus()', tag);
    await app.session.keys(['\uE007']);
    await until(async () => (await findValue()) === '#读书', { what: 'the tag in the find field' });
    await until(async () => (await count()) === `${TAGGED.length} 条匹配`, { what: 'the tagged notes again' });
    assert.deepEqual((await allCards()).sort(), [...TAGGED].sort());
    await app.session.keys([ESCAPE]);
    await until(async () => (await findValue()) === null, { what: 'the find field to close' });
  });

  it('shows the copy with a notice after a restart with notesvc stopped, and finds in it', skipOnGtk4(gtk4Cannot.storage), async () => {
    await app.stop();
    await service.stop();
    try {
      await app.start();
      await until(() => run("return document.querySelector('.offline')?.textContent ?? null"), {
        what: 'the offline notice',
      }).then((text) => assert.equal(text, '离线：显示本机保存的笔记'));
      assert.ok(await view.signedIn());
      await until(async () => (await view.cardTexts()).includes(contentOf(COUNT)), { what: 'the newest notes from the copy' });
      await app.screenshot('find-offline');
      await assertAxeClean(app, 'offline');
      const field = await openFind();
      await app.session.type(field, '百年孤独');
      await until(async () => (await count()) === '1 条匹配', { what: 'the oldest note found offline' });
      assert.deepEqual(await view.cardTexts(), [OLDEST]);
      await app.session.keys([ESCAPE]);
      await until(async () => (await findValue()) === null, { what: 'the find field to close' });
    } finally {
      await service.resume();
    }
    // Reached again: the notice goes once a request gets through.
    await until(async () => (await run("return document.querySelector('.offline') === null")), {
      what: 'the notice to go',
      timeoutMs: 90000,
    });
  });

  it('leaves no note text in local storage or IndexedDB after sign-out, and the next account sees none', skipOnGtk4(gtk4Cannot.input), async () => {
    assert.ok(
      (await run('return indexedDB.databases().then((all) => all.map((db) => db.name))')).length > 0,
      'the copy is in IndexedDB while signed in',
    );
    await until(() => menusClosed(app), { what: 'menus closed' });
    await app.session.click(await app.session.find('header button[aria-label=menu]'));
    await app.session.click(await until(() => settledMenuItem(app, '退出登录'), { what: 'the sign-out item' }));
    await until(view.qrcode, { what: 'the login panel' });

    // From here on, any note text of Alice's that reaches the page is noted.
    await run(`window.__seenAlice = false;
      new MutationObserver(() => {
        if (/第 \\d+ 条|百年孤独/.test(document.body.textContent)) window.__seenAlice = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);

    const stored = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const texts = [];
        for (let i = 0; i < localStorage.length; i += 1) texts.push(localStorage.getItem(localStorage.key(i)));
        const names = (await indexedDB.databases()).map((db) => db.name);
        for (const name of names) {
          const db = await new Promise((resolve, reject) => {
            const request = indexedDB.open(name);
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
          });
          for (const store of db.objectStoreNames) {
            const all = await new Promise((resolve) => {
              const request = db.transaction(store).objectStore(store).getAll();
              request.onsuccess = () => resolve(request.result);
            });
            texts.push(JSON.stringify(all));
          }
          db.close();
        }
        return { names, texts };
      })().then(done, (error) => done({ error: String(error) }));`);
    assert.equal(stored.error, undefined, stored.error);
    assert.deepEqual(stored.names, []);
    for (const text of stored.texts) assert.doesNotMatch(String(text), /第 \d+ 条|百年孤独/);

    await signIn(app, service, 'bob');
    await until(async () => (await view.cardTexts()).includes('bob 的笔记'), { what: "Bob's note" });
    const field = await openFind();
    await app.session.type(field, '百年孤独');
    await until(async () => (await count()) === '0 条匹配', { what: 'the search to find nothing' });
    assert.equal(await run('return window.__seenAlice'), false);
    assert.deepEqual(await view.cardTexts(), []);
  });
});
