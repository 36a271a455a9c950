// The outbox in the real window against the real reference service, with the
// test's forwarder in front of it: a service that cannot be reached, answers
// lost after the service made the note, the window killed while notes wait,
// and a service that ignores the Idempotency-Key. Whatever happens, each
// note the user wrote ends up on the service exactly once, in order.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Forwarder } from './lib/forwarder.mjs';
import { NoteService, appId, serviceUrl } from './lib/notesvc.mjs';
import { Quorvi, freePort, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { findByText, lookAt, signIn } from './lib/window.mjs';

const ENTER = '\uE007';
const CREATE = '/note/create-note';
const LIST = '/note/get-note-list';
// Back-off runs 3, 6, 12, 24 s: a note waits at most this long once the
// service is back (a liveness bound, not a speed goal).
const SENT_WITHIN_MS = 60000;

const queuedTexts = (app) =>
  app.session.execute(
    "return [...document.querySelectorAll('.notes .item.queued')].map((c) => c.querySelector('.MuiTypography-body2').textContent)",
  );
const liveRegion = (app) => app.session.execute("return document.querySelector('.outbox-status')?.textContent ?? null");
// The keys of the outbox's entries, as the window keeps them.
const storedKeys = (app) =>
  app.session.execute(
    "const name = Object.keys(localStorage).find((k) => k.startsWith('outbox:')); return name ? JSON.parse(localStorage.getItem(name)).map((e) => e.key) : [];",
  );

describe('the outbox', () => {
  let service;
  let forwarder;
  let app;
  let home;
  let direct;

  before(async () => {
    direct = `http://127.0.0.1:${await freePort()}`;
    service = await NoteService.start({ listen: direct, args: ['--public-url', serviceUrl.origin] });
    await service.addUser('dora', 'Dora');
    forwarder = await Forwarder.start(serviceUrl, direct);
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-outbox-'));
    app = await Quorvi.launch({ home });
    await signIn(app, service, 'dora');
  });
  after(async () => {
    await app?.stop();
    await forwarder?.close();
    await service?.close();
    await removeTree(home);
  });

  // Dora's notes on the service itself, oldest first.
  const serviceNotes = async () => {
    const token = await lookAt(app).token();
    const answer = await fetch(`${direct}/note/get-note-list?lastId=0`, {
      headers: { Authorization: `Bearer ${token}`, 'X-Auth-AppId': appId },
    });
    const { code, data } = await answer.json();
    assert.equal(code, 0);
    return data.map((note) => note.content).reverse();
  };
  const count = (list, text) => list.filter((content) => content === text).length;
  // The Idempotency-Key of every create the forwarder passed on since
  // request number `from`.
  const createKeys = (from) =>
    forwarder.requests.slice(from).filter((request) => request.path === CREATE).map((request) => request.headers['idempotency-key']);

  const publish = async (text) => {
    await app.session.type(await lookAt(app).composer(), `${text}${ENTER}`);
  };
  // Publishes `text` while the service cannot be reached and moves it to the
  // outbox, through the dialog the first time.
  // `stays`: false when the outbox may send it at once (the service is up).
  const queue = async (text, { dialog, stays = true }) => {
    const before = (await queuedTexts(app)).length;
    await publish(text);
    if (dialog) {
      const button = await until(() => findByText(app, 'button', '联网后自动发送'), { what: 'the outbox action' });
      assert.equal(await lookAt(app).dialogText(), '发布失败：request error');
      await app.session.click(button);
    }
    if (stays) await until(async () => (await queuedTexts(app)).length === before + 1, { what: `"${text}" queued` });
    await until(async () => (await lookAt(app).fieldValue()) === '', { what: 'the field emptied' });
  };
  const drained = () =>
    until(async () => (await queuedTexts(app)).length === 0, { what: 'the outbox to drain', timeoutMs: SENT_WITHIN_MS });

  it('queues three notes while the service is down and sends them in order, once each, when it is back', skipOnGtk4(gtk4Cannot.input), async () => {
    forwarder.down();
    await queue('offline one', { dialog: true });
    await queue('offline two', { dialog: false });
    await queue('offline three', { dialog: false });
    assert.deepEqual(await queuedTexts(app), ['offline one', 'offline two', 'offline three']);
    assert.equal(await liveRegion(app), '3 条笔记等待发送');
    assert.equal(
      await app.session.execute("return document.querySelector('.item.queued .MuiCardHeader-subheader').textContent"),
      '等待发送',
    );
    await app.screenshot('outbox-three-waiting');

    forwarder.up();
    await drained();
    const notes = await serviceNotes();
    assert.deepEqual(notes, ['offline one', 'offline two', 'offline three']);
    const cards = await lookAt(app).cardTexts();
    // The queued cards became the service's notes where they stood.
    assert.deepEqual(cards.slice(-3), ['offline one', 'offline two', 'offline three']);
    assert.equal(await liveRegion(app), '');
    // Every create the outbox sent named its note.
    const creates = forwarder.requests.filter((request) => request.path === CREATE);
    assert.ok(creates.length >= 3);
    for (const request of creates) assert.match(request.headers['idempotency-key'], /^[0-9a-f-]{36}$/);
  });

  it('makes one note when the service made it but the answer was lost, first publish or queued attempt', skipOnGtk4(gtk4Cannot.input), async () => {
    // The publish itself: the note is made, the window hears nothing. The
    // outbox's look at the newest page waits until its entry has been read:
    // it keeps the key the publish went out with.
    forwarder.swallow(CREATE);
    forwarder.hold(LIST);
    const published = forwarder.requests.length;
    await queue('lost answer', { dialog: true });
    const [publishKey, ...more] = createKeys(published);
    assert.match(publishKey, /^[0-9a-f-]{36}$/);
    assert.ok(more.every((key) => key === publishKey));
    assert.deepEqual(await storedKeys(app), [publishKey]);
    forwarder.release(LIST);
    await drained();
    assert.equal(count(await serviceNotes(), 'lost answer'), 1);

    // A queued attempt: made, answer lost, tried again with the same key,
    // the one its entry holds.
    forwarder.down();
    await queue('lost again', { dialog: true });
    const [queuedKey] = await storedKeys(app);
    assert.notEqual(queuedKey, publishKey);
    const attempted = forwarder.requests.length;
    forwarder.swallow(CREATE);
    forwarder.up();
    await drained();
    const attempts = createKeys(attempted);
    assert.ok(attempts.length >= 1);
    assert.deepEqual(attempts, attempts.map(() => queuedKey));
    assert.equal(count(await serviceNotes(), 'lost again'), 1);
    assert.equal(count(await lookAt(app).cardTexts(), 'lost again'), 1);
  });

  it('keeps waiting notes through kill -9 and sends each once after the restart', skipOnGtk4(gtk4Cannot.input), async () => {
    forwarder.down();
    await queue('before the crash 1', { dialog: true });
    await queue('before the crash 2', { dialog: false });
    // The window process, not the driver in front of it.
    const [pid] = execFileSync('pgrep', ['-P', String(app.driver.pid)], { encoding: 'utf8' }).trim().split('\n');
    process.kill(Number(pid), 'SIGKILL');
    await app.stop().catch(() => {});

    forwarder.up();
    app = await Quorvi.launch({ home });
    await until(lookAt(app).signedIn, { what: 'still signed in after the restart' });
    await drained();
    const notes = await serviceNotes();
    assert.equal(count(notes, 'before the crash 1'), 1);
    assert.equal(count(notes, 'before the crash 2'), 1);
    assert.ok(notes.indexOf('before the crash 1') < notes.indexOf('before the crash 2'));
  });

  it('does not duplicate against a service that ignores the key', skipOnGtk4(gtk4Cannot.input), async () => {
    forwarder.strip('Idempotency-Key');
    forwarder.down();
    await queue('no key here', { dialog: true });
    await queue('no key either', { dialog: false });
    // The first queued attempt lands and its answer is lost: the outbox
    // finds it in the newest page instead of sending it again.
    forwarder.swallow(CREATE);
    forwarder.up();
    await drained();
    const notes = await serviceNotes();
    assert.equal(count(notes, 'no key here'), 1);
    assert.equal(count(notes, 'no key either'), 1);
    assert.ok(notes.indexOf('no key here') < notes.indexOf('no key either'));
    assert.ok(forwarder.requests.some((request) => request.path === CREATE && request.headers['idempotency-key'] === undefined));
  });
});
