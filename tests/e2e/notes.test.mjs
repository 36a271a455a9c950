// A user's whole round against the real reference service: sign in by QR
// ticket, publish, delete, failures, restart and sign-out, in the real window.

import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { NoteService } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, removeTree, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { findByText, settledMenuItem } from './lib/window.mjs';

const ENTER = '\uE007';
const SHIFT = '\uE008';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

describe('signing in and keeping notes', () => {
  let service;
  let app;
  let home;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    home = mkdtempSync(path.join(tmpdir(), 'quorvi-notes-'));
    app = await Quorvi.launch({ home });
  });
  after(async () => {
    await app?.stop();
    await removeTree(home);
    // Last: it throws when notesvc failed inside, after the rest is cleaned up.
    await service?.close();
  });

  const byText = (css, text) => findByText(app, css, text);
  const composer = () => app.session.find('footer textarea:not([aria-hidden])');
  const cardTexts = () =>
    app.session.execute("return [...document.querySelectorAll('.notes .item')].map((c) => c.querySelector('.MuiCardContent-root').textContent)");
  const dialogText = () =>
    app.session.execute("return document.querySelector('#alert-dialog-description')?.textContent ?? null");
  const signedIn = () => app.session.execute("return document.querySelector('footer') !== null");

  it('shows the QR code while signed out and signs in once the ticket is approved', async () => {
    const qrcode = await until(
      () => app.session.execute("return document.querySelector('img[alt=login_qrcode]')?.getAttribute('src')"),
      { what: 'the QR code' },
    );
    assert.match(qrcode, /^http:\/\/127\.0\.0\.1:\d+\/.*ticket=/);
    assert.equal(
      await app.session.execute("return document.querySelector('main h3').textContent"),
      '扫码登录，开启云端同步',
    );
    await app.screenshot('signed-out');

    await service.approve(qrcode, 'alice');
    await until(signedIn, { what: 'the signed-in layout' });
    const nickname = await app.session.execute("return document.querySelector('header button:not([aria-label])').textContent");
    assert.equal(nickname, 'Alice');
    await app.screenshot('signed-in');
  });

  it('traces its requests on standard output, never with the token', async () => {
    const entry = await app.session.execute("return localStorage.getItem('user_token')");
    const [token] = entry.split(':::');
    assert.ok(token.length >= 32);
    const trace = app.stdout.lines('debug msg is : ');
    const ready = trace.indexOf('debug msg is : desktop ready to request api');
    assert.ok(ready >= 0, app.stdout.text);
    assert.ok(trace.slice(ready + 1).some((line) => line.startsWith('debug msg is : desktop request res:')));
    assert.ok(!app.stdout.text.includes(token), 'standard output carries the token');
    assert.ok(!app.stderr.text.includes(token), 'standard error carries the token');
  });

  it('publishes with Enter, keeps Shift+Enter line breaks and shows creation times', skipOnGtk4(gtk4Cannot.input), async () => {
    const field = await composer();
    await app.session.type(field, `  first thought  ${ENTER}`);
    await until(async () => (await cardTexts()).includes('  first thought  '), { what: 'the first card' });
    assert.equal(await app.session.execute('return arguments[0].value', { [ELEMENT]: field }), '');

    await app.session.type(field, 'line one');
    await app.session.keys([ENTER], [SHIFT]);
    await app.session.type(field, `line two${ENTER}`);
    await until(async () => (await cardTexts()).includes('line one\nline two'), { what: 'the two-line card' });

    const times = await app.session.execute(
      "return [...document.querySelectorAll('.notes .item .MuiCardHeader-subheader')].map((e) => e.textContent)",
    );
    assert.equal(times.length, 2);
    for (const time of times) assert.match(time, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    await app.screenshot('published');
  });

  it('refuses blank text with a dialog', skipOnGtk4(gtk4Cannot.input), async () => {
    const field = await composer();
    await app.session.type(field, '  ');
    await app.session.keys([ENTER], [SHIFT]);
    await app.session.type(field, `  ${ENTER}`);
    await until(async () => (await dialogText()) === '内容不能为空', { what: 'the blank-text dialog' });
    await app.session.click(await byText('button', '知道了'));
    await until(async () => (await dialogText()) === null, { what: 'the dialog to close' });
    await app.session.execute('arguments[0].select()', { [ELEMENT]: field });
    await app.session.type(field, '\uE017'); // Delete: empty the field again
  });

  it('deletes a note from its card menu', skipOnGtk4(gtk4Cannot.input), async () => {
    const before = await cardTexts();
    const buttons = await app.session.findAll('.notes .item button[aria-label=settings]');
    await app.session.click(buttons[0]);
    await app.session.click(await until(() => byText('li[role=menuitem]', '删除'), { what: 'the delete item' }));
    await until(async () => (await cardTexts()).length === before.length - 1, { what: 'the card to go' });
    assert.deepEqual(await cardTexts(), before.slice(1));
  });

  it('reports a failed publish when the service is down and keeps the text', skipOnGtk4(gtk4Cannot.input), async () => {
    await service.stop();
    try {
      const field = await composer();
      await app.session.type(field, `unsent thought${ENTER}`);
      await until(async () => (await dialogText()) === '发布失败：request error', { what: 'the failure dialog' });
      assert.equal(await app.session.execute('return arguments[0].value', { [ELEMENT]: field }), 'unsent thought');
      await app.session.click(await byText('button', '知道了'));
    } finally {
      await service.resume();
    }
    // The text is still there: Enter again publishes it.
    await app.session.type(await composer(), ENTER);
    await until(async () => (await cardTexts()).includes('unsent thought'), { what: 'the retried note' });
  });

  it('stays signed in across a restart', skipOnGtk4(gtk4Cannot.storage), async () => {
    const before = await cardTexts();
    await app.stop();
    await app.start();
    await until(signedIn, { what: 'the signed-in layout after the restart' });
    await until(async () => (await cardTexts()).length === before.length, { what: 'the notes after the restart' });
    assert.deepEqual(await cardTexts(), before);
  });

  it('signs out from the avatar menu back to the QR code', skipOnGtk4(gtk4Cannot.input), async () => {
    await app.session.click(await app.session.find('header button[aria-label=menu]'));
    await app.session.click(await until(() => settledMenuItem(app, '退出登录'), { what: 'the sign-out item' }));
    await until(() => app.session.execute("return document.querySelector('img[alt=login_qrcode]') !== null"), {
      what: 'the login panel',
    });
    assert.equal(await app.session.execute("return localStorage.getItem('user_token')"), null);
    assert.equal(await signedIn(), false);
  });
});
