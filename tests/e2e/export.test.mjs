// Exporting every note, in the real window against the real notesvc: the
// avatar menu's "导出笔记" asks the desktop's FileChooser portal (a stand-in
// on a private session bus, answering with a file this test names, or as a
// user who cancels) where to save, the page pages through the list, and the
// host writes the chosen file. The expected bytes are computed here from the
// notes as the service made them.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import { startSessionBus } from './lib/bus.mjs';
import { onWayland } from './lib/display.mjs';
import { Forwarder } from './lib/forwarder.mjs';
import { NoteService, appId, serviceUrl } from './lib/notesvc.mjs';
import { Quorvi, freePort, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { lookAt, menusClosed, settledMenuItem, signIn } from './lib/window.mjs';

const NOTE_COUNT = 2500;
// Texts that Markdown would change or lose anywhere but in a long enough fence.
const TEXTS = [
  '第一行\n第二行\n\n第四行',
  '  leading and trailing spaces  ',
  '# not a heading',
  '```\ncode fence inside\n```',
  'a ```` run and a ` tick',
  '🙂 emoji 👩‍👩‍👧',
  '中文笔记：随时随地记录想法',
  '\n\nblank lines around\n\n',
  'tab\there\r\nand CRLF',
];

function fenceFor(text) {
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  return '`'.repeat(Math.max(3, longest + 1));
}

function expectedMarkdown(notes) {
  return notes
    .map((n) => `## ${n.created_at}\n\n${fenceFor(n.content)}\n${n.content}\n${fenceFor(n.content)}\n\n`)
    .join('');
}

function expectedJson(notes) {
  return `[\n${notes.map((n) => JSON.stringify(n)).join(',\n')}\n]\n`;
}

// Creates the notes straight through the service's API, a few at a time;
// resolves to the service's notes, oldest first.
async function createNotes(service, token, count) {
  const headers = {
    Authorization: `Bearer ${token}`,
    'X-Auth-AppId': appId,
    'Content-Type': 'application/json',
  };
  const notes = [];
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      const content = `${i + 1}. ${TEXTS[i % TEXTS.length]}`;
      const answer = await (
        await fetch(new URL('/note/create-note', serviceUrl), {
          method: 'POST',
          headers: { ...headers, 'Idempotency-Key': `export-${i}` },
          body: JSON.stringify({ content }),
        })
      ).json();
      assert.equal(answer.code, 0, `create ${i + 1}: ${answer.message}\n${service.stderr.slice(-2000)}`);
      notes.push(answer.data);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  return notes.sort((a, b) => a.id - b.id);
}

describe('exporting notes', () => {
  let bus;
  let portal;
  let portalOutput = '';
  let portalExited;
  let service;
  let forwarder;
  let app;
  let home;
  let folder;
  let notes;
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;

  before(async () => {
    assert.ok(process.env.QUORVI_FILE_CHOOSER_PORTAL, 'QUORVI_FILE_CHOOSER_PORTAL names the portal stand-in');
    bus = await startSessionBus();
    portal = spawn(process.env.QUORVI_FILE_CHOOSER_PORTAL, [], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    portal.stdout.setEncoding('utf8').on('data', (chunk) => (portalOutput += chunk));
    portalExited = new Promise((resolve) => portal.on('exit', resolve));
    await until(() => portalOutput.includes('ready'), { what: 'the FileChooser portal' });

    // The service behind a forwarder, so that a test can cut it off mid-way.
    const direct = `http://127.0.0.1:${await freePort()}`;
    service = await NoteService.start({ listen: direct, args: ['--public-url', serviceUrl.origin] });
    await service.addUser('erin', 'Erin');
    forwarder = await Forwarder.start(serviceUrl, direct);
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-export-'));
    folder = path.join(home, 'exports');
    mkdirSync(folder);
    process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    app = await Quorvi.launch({ home });
    await signIn(app, service, 'erin');
    notes = await createNotes(service, await lookAt(app).token(), NOTE_COUNT);
    // The window shows the newest page, as a user who just signed in sees it.
    await app.session.execute('location.reload()');
    await app.waitForPage();
    await until(async () => (await lookAt(app).cardTexts()).length > 0, { what: 'the notes shown' });
  });
  after(async () => {
    await app?.stop();
    if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
    portal?.stdin.end();
    await portalExited;
    await bus?.stop();
    await forwarder?.close();
    await removeTree(home);
    // Last: it throws when notesvc failed inside, after the rest is cleaned up.
    await service?.close();
  });

  const saveCalls = () => portalOutput.split('\n').filter((line) => line.startsWith('save '));
  const answerPortal = async (answer) => {
    const before = portalOutput.split('answer ').length;
    portal.stdin.write(`${answer}\n`);
    await until(() => portalOutput.split('answer ').length > before, { what: 'the portal took its answer' });
  };
  const chooseExport = async () => {
    const calls = saveCalls().length;
    // The menu of the last export may still be fading out over the avatar.
    await until(() => menusClosed(app), { what: 'the last menu closed' });
    await app.session.click(await app.session.find('header button[aria-label=menu]'));
    const item = await until(() => settledMenuItem(app, '导出笔记'), { what: 'the menu item' });
    await app.session.click(item);
    await until(() => saveCalls().length > calls, { what: 'the save dialog' });
  };
  const snackbar = () => app.session.execute("return document.querySelector('.MuiSnackbarContent-message')?.textContent ?? null");
  const folderEntries = () => readdirSync(folder).sort();
  // Waits for the export to end, written or failed: a failure dialog fails
  // the case at once, with its words.
  const exportWritten = async (what) => {
    const ended = async () => (await snackbar())?.startsWith('已导出') || (await lookAt(app).dialogText()) !== null;
    await until(ended, { timeoutMs: 60000, what }).catch(async (error) =>
      assert.fail(`${error.message}; the snackbar says ${JSON.stringify(await snackbar())}`),
    );
    assert.equal(await lookAt(app).dialogText(), null);
    assert.equal(await snackbar(), `已导出 ${NOTE_COUNT} 条笔记`);
  };

  it('writes all notes as Markdown, oldest first, byte for byte, and leaves the list alone', skipOnGtk4(gtk4Cannot.input), async () => {
    const shownBefore = await lookAt(app).cardTexts();
    const file = path.join(folder, '笔记.md');
    await answerPortal(`path ${file}`);
    await chooseExport();
    const [parent, title, name] = saveCalls().at(-1).slice('save '.length).split('\t');
    // The headless compositor offers no window export: no parent there.
    assert.match(parent, onWayland ? /^(wayland:.+)?$/ : /^x11:[0-9a-f]+$/);
    assert.equal(title, '导出笔记');
    const today = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    assert.equal(name, `quorvi-笔记-${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}.md`);
    await exportWritten('the export written');
    assert.ok(readFileSync(file).equals(Buffer.from(expectedMarkdown(notes))), 'the Markdown file differs');
    assert.deepEqual(folderEntries(), ['笔记.md']);
    assert.equal(statSync(file).mode & 0o777, 0o644 & ~process.umask());
    assert.deepEqual(await lookAt(app).cardTexts(), shownBefore);
    assert.equal(await lookAt(app).dialogText(), null);
  });

  it('writes JSON when the chosen name ends in .json: the service\'s notes as received', skipOnGtk4(gtk4Cannot.input), async () => {
    const file = path.join(folder, 'notes.JSON');
    await answerPortal(`path ${file}`);
    await chooseExport();
    await exportWritten('the JSON written');
    const text = readFileSync(file, 'utf8');
    assert.equal(text, expectedJson(notes));
    assert.deepEqual(JSON.parse(text), notes);
    assert.deepEqual(folderEntries(), ['notes.JSON', '笔记.md']);
  });

  it('writes nothing and says nothing when the dialog is cancelled', skipOnGtk4(gtk4Cannot.input), async () => {
    await answerPortal('cancel');
    const requests = forwarder.requests.length;
    await chooseExport();
    await sleep(1500);
    assert.deepEqual(folderEntries(), ['notes.JSON', '笔记.md']);
    assert.equal(await lookAt(app).dialogText(), null);
    assert.equal(forwarder.requests.filter((r) => r.path === '/note/get-note-list').length,
      forwarder.requests.slice(0, requests).filter((r) => r.path === '/note/get-note-list').length);
  });

  it('leaves nothing when the service stops mid-way, and says why', skipOnGtk4(gtk4Cannot.input), async () => {
    const file = path.join(folder, 'cut.md');
    await answerPortal(`path ${file}`);
    const list = '/note/get-note-list';
    forwarder.hold(list);
    await chooseExport();
    await until(() => forwarder.held(list) === 1, { what: 'the first page asked for' });
    forwarder.release(list);
    forwarder.hold(list);
    await until(() => forwarder.held(list) === 1, { what: 'the second page asked for' });
    assert.match(await snackbar(), /^正在导出 1000 条…$/);
    forwarder.down();
    forwarder.cut(list);
    await service.stop();
    await until(async () => (await lookAt(app).dialogText())?.startsWith('导出失败：'), { what: 'the failure dialog' });
    // The relay's word for a service that cannot be reached.
    assert.equal(await lookAt(app).dialogText(), '导出失败：request error');
    assert.deepEqual(folderEntries(), ['notes.JSON', '笔记.md']);
    await until(async () => (await snackbar()) === null, { what: 'the progress gone' });
  });
});
