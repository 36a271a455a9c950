// What a user typed is kept, once: a slow publish, a draft across a restart,
// a QR code that expires, two accounts one after the other, and a long list
// reached to its oldest note. The real window against the real reference
// service; slowness is made on the test's side, by a forwarder.

import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Forwarder } from './lib/forwarder.mjs';
import { NoteService, appId, serviceUrl } from './lib/notesvc.mjs';
import { Quorvi, freePort, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { findByText, lookAt, settledMenuItem, signIn } from './lib/window.mjs';

const ENTER = '\uE007';

async function signOut(app) {
  await app.session.click(await app.session.find('header button[aria-label=menu]'));
  await app.session.click(await until(() => settledMenuItem(app, '退出登录'), { what: 'the sign-out item' }));
  await until(async () => (await lookAt(app).qrcode()) !== null || !(await lookAt(app).signedIn()), {
    what: 'the login panel',
  });
}

describe('a publish that is slow to answer', () => {
  let service;
  let forwarder;
  let app;

  before(async () => {
    // The service on a port of its own, the forwarder on the build's address.
    const direct = `http://127.0.0.1:${await freePort()}`;
    service = await NoteService.start({ listen: direct, args: ['--public-url', serviceUrl.origin] });
    await service.addUser('carol', 'Carol');
    forwarder = await Forwarder.start(serviceUrl, direct);
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    await forwarder?.close();
    await service?.close();
  });

  it('keeps what was typed while it was in flight, and sends one note per Enter', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    await signIn(app, service, 'carol');
    const field = await view.composer();
    forwarder.hold('/note/create-note');
    await app.session.type(field, `first thought${ENTER}`);
    await until(() => forwarder.held('/note/create-note') === 1, { what: 'the publish to be in flight' });
    // Enter again with the same text: the same intent.
    await app.session.type(field, ENTER);
    await app.session.type(field, ' and what came next');
    forwarder.release('/note/create-note');

    await until(async () => (await view.cardTexts()).includes('first thought'), { what: 'the published card' });
    assert.equal(await view.fieldValue(), 'first thought and what came next');
    assert.deepEqual(await view.cardTexts(), ['first thought']);
    assert.equal(await view.dialogText(), null);
    await app.screenshot('slow-publish-kept');
  });

  it('deletes once, however often "删除" is clicked while the service is slow', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    forwarder.hold('/note/delete-note');
    await app.session.click(await app.session.find('.notes .item button[aria-label=settings]'));
    const item = await until(() => findByText(app, 'li[role=menuitem]', '删除'), { what: 'the delete item' });
    await app.session.click(item);
    await until(() => forwarder.held('/note/delete-note') === 1, { what: 'the delete to be in flight' });
    await app.session.click(item);
    await app.session.click(item);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(forwarder.held('/note/delete-note'), 1);
    forwarder.release('/note/delete-note');
    await until(async () => (await view.cardTexts()).length === 0, { what: 'the card to go' });
    assert.equal(await view.dialogText(), null);
  });
});

describe('a draft and two accounts', () => {
  let service;
  let app;
  let home;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    await service.addUser('bob', 'Bob');
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-thoughts-'));
    app = await Quorvi.launch({ home });
  });
  after(async () => {
    await app?.stop();
    await removeTree(home);
    // Last: it throws when notesvc failed inside, after the rest is cleaned up.
    await service?.close();
  });

  it('finds an unsent draft again after quitting and starting again', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    await signIn(app, service, 'alice');
    await app.session.type(await view.composer(), `alice's note${ENTER}`);
    await until(async () => (await view.cardTexts()).includes("alice's note"), { what: "alice's card" });
    await app.session.type(await view.composer(), 'half a thought, unsent');
    await until(
      () => app.session.execute("return Object.keys(localStorage).some((k) => k.startsWith('composer_draft:'))"),
      { what: 'the draft in local storage' },
    );
    await app.stop();
    await app.start();
    await until(view.signedIn, { what: 'the signed-in layout after the restart' });
    await until(async () => (await view.fieldValue()) === 'half a thought, unsent', { what: 'the draft restored' });
  });

  it('signs out and in as another user without ever showing a card of the first', skipOnGtk4(gtk4Cannot.input), async () => {
    const view = lookAt(app);
    await until(async () => (await view.cardTexts()).includes("alice's note"), { what: "alice's card" });
    await signOut(app);
    assert.deepEqual(await view.cardTexts(), []);
    // Every card text the document holds from here on, at every change.
    await app.session.execute(`
      window.__seen = new Set();
      const record = () => document.querySelectorAll('.notes .item').forEach((c) => window.__seen.add(c.textContent));
      new MutationObserver(record).observe(document.body, { childList: true, subtree: true, characterData: true });
    `);
    assert.equal(
      await app.session.execute("return Object.keys(localStorage).filter((k) => k.startsWith('composer_draft:')).length"),
      0,
    );
    await signIn(app, service, 'bob');
    await app.session.type(await view.composer(), `bob's note${ENTER}`);
    await until(async () => (await view.cardTexts()).includes("bob's note"), { what: "bob's card" });
    assert.deepEqual(await view.cardTexts(), ["bob's note"]);
    assert.equal(await view.fieldValue(), '');
    const seen = await app.session.execute('return [...window.__seen]');
    assert.ok(!seen.some((text) => text.includes('alice')), `seen: ${JSON.stringify(seen)}`);
  });
});

describe('a QR code that expires', () => {
  let service;
  let app;

  before(async () => {
    // Eight seconds: the panel drops the code at its 9 s check, and the new
    // one has two checks (3 s, 6 s) after the test approves it.
    service = await NoteService.start({ args: ['--ticket-lifetime', '8'] });
    await service.addUser('dave', 'Dave');
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('is replaced by a new one, which then signs in', async () => {
    const view = lookAt(app);
    const first = await until(view.qrcode, { what: 'the first QR code' });
    const second = await until(async () => {
      const now = await view.qrcode();
      return now && now !== first ? now : null;
    }, { timeoutMs: 30000, what: 'a new QR code' });
    // The first one can no longer be approved.
    await assert.rejects(service.approve(first, 'dave'));
    await service.approve(second, 'dave');
    await until(view.signedIn, { what: 'the signed-in layout' });
  });
});

describe('a long list', () => {
  const TOTAL = 2500;
  let service;
  let app;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('erin', 'Erin');
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  // Notes made straight through the service: "note 1" first, so that it is
  // the oldest, then the rest a few at a time.
  async function publishMany(token, count) {
    const publish = async (n) => {
      const answer = await (
        await fetch(`${serviceUrl.origin}/note/create-note`, {
          method: 'POST',
          headers: {
            Authorization: `Bearer ${token}`,
            'X-Auth-AppId': appId,
            'Content-Type': 'application/json',
            'Idempotency-Key': `long-list-${n}`,
          },
          body: JSON.stringify({ content: `note ${n}` }),
        })
      ).json();
      assert.equal(answer.code, 0, `create ${n}: ${answer.message}\n${service.stderr.slice(-2000)}`);
    };
    await publish(1);
    let next = 2;
    const worker = async () => {
      while (next <= count) {
        const n = next;
        next += 1;
        await publish(n);
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
  }

  it('reaches the oldest of 2,500 notes by scrolling up', skipOnGtk4(gtk4Cannot.storage), async () => {
    const view = lookAt(app);
    await signIn(app, service, 'erin');
    await publishMany(await view.token(), TOTAL);
    // A restart shows the list as a user coming back finds it.
    await app.stop();
    await app.start();
    await until(view.signedIn, { what: 'the signed-in layout' });
    await until(async () => (await view.cardTexts()).length > 0, { what: 'the newest notes' });

    // Scroll to the top as a user does (the wheel first), again and again.
    const oldest = await until(
      async () => {
        await app.session.execute(`
          const main = document.querySelector('main');
          main.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true }));
          main.scrollTop = 0;`);
        const texts = await view.cardTexts();
        return texts.includes('note 1') ? texts : null;
      },
      { timeoutMs: 60000, what: 'the oldest note' },
    );
    assert.equal(oldest[0], 'note 1');
    // Nothing more is asked for once a page came back empty.
    const asked = () => app.stdout.lines('debug msg is : desktop ready to request api').length;
    const before = asked();
    for (let i = 0; i < 5; i += 1) {
      await app.session.execute(`
        const main = document.querySelector('main');
        main.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true }));
        main.scrollTop = 0;`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(asked() - before <= 1, `asked ${asked() - before} more times`);
    await app.screenshot('oldest-note');
  });
});
