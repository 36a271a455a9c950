// Signing in the way the README tells a user to: read the QR code the window
// shows, open its address in a real browser, type name and password.
// Chromium (headless) is the phone's browser here; MiniBrowser checks WebKit.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Browser } from './lib/browser.mjs';
import { NoteService, serviceUrl } from './lib/notesvc.mjs';
import { decodeQrImage } from './lib/qrcode.mjs';
import { Quorvi } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';

const PASSWORD = 'secret-alice-password'; // what NoteService.addUser sets

const bodyText = (browser) => browser.session.execute('return document.body.innerText');

// Signs in on the approval page the browser shows.
async function submitForm(browser, name, password) {
  const nameField = await browser.session.find('#name');
  await browser.session.clear(nameField);
  await browser.session.type(nameField, name);
  await browser.session.type(await browser.session.find('#password'), password);
  await browser.session.click(await browser.session.find('button[type=submit]'));
}

// The approval page is offered only while its ticket waits for approval.
async function isPending(approvalUrl) {
  return (await fetch(approvalUrl)).status === 200;
}

async function checkTicket(ticket) {
  const response = await fetch(new URL('/note/check-login-ticket', serviceUrl), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ticket }),
  });
  return (await response.json()).data;
}

async function newTicket() {
  const response = await fetch(new URL('/note/get-login-qrcode', serviceUrl));
  return (await response.json()).data;
}

describe('signing in from a browser', () => {
  let service;
  let app;
  let chromium;
  let approvalUrl;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    app = await Quorvi.launch();
    chromium = await Browser.chromium();
  });
  after(async () => {
    await chromium?.close();
    await app?.close();
    await service?.close();
  });

  const signedIn = () => app.session.execute("return document.querySelector('footer') !== null");

  it('reads the approval address from the QR code the window shows', async () => {
    const imageUrl = await until(
      () => app.session.execute("return document.querySelector('img[alt=login_qrcode]')?.getAttribute('src')"),
      { what: 'the QR code' },
    );
    const ticket = new URL(imageUrl).searchParams.get('ticket');
    approvalUrl = await decodeQrImage(imageUrl);
    assert.equal(approvalUrl, `${serviceUrl.origin}/login/approve?ticket=${ticket}`);
  });

  it('shows the message for a wrong password and leaves the ticket waiting', async () => {
    await chromium.session.open(approvalUrl);
    assert.equal(await chromium.session.title(), '登录 Quorvi');
    await submitForm(chromium, 'alice', 'not the password');
    await until(async () => (await bodyText(chromium)).includes('用户名或密码错误'), { what: 'the error message' });
    assert.ok(await isPending(approvalUrl));
    await sleep(3500); // one poll of the window
    assert.equal(await signedIn(), false);
  });

  it('signs the window in with the right password', async () => {
    await submitForm(chromium, 'alice', PASSWORD);
    await until(async () => (await bodyText(chromium)).includes('登录成功'), {
      what: 'the confirmation',
    }).catch(async (error) => assert.fail(`${error.message}\npage: ${await bodyText(chromium)}`));
    await until(signedIn, { what: 'the signed-in window' });
    const nickname = await app.session.execute("return document.querySelector('header button:not([aria-label])').textContent");
    assert.equal(nickname, 'Alice');
  });

  it('refuses the form when another site posts it', async () => {
    const { ticket } = await newTicket();
    const target = `${serviceUrl.origin}/login/approve?ticket=${ticket}`;
    // A page of another origin that posts the right name and password at once.
    const site = createServer((request, response) => {
      response.setHeader('content-type', 'text/html; charset=utf-8');
      response.end(`<!DOCTYPE html><form method="post" action="${target}">
        <input name="ticket" value="${ticket}"><input name="name" value="alice">
        <input name="password" value="${PASSWORD}"></form>
        <script>document.forms[0].submit()</script>`);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    try {
      await chromium.session.open(`http://127.0.0.1:${site.address().port}/`);
      await until(async () => (await bodyText(chromium)).includes('请求来源不符'), { what: 'the refusal' });
    } finally {
      site.close();
    }
    assert.ok(await isPending(target));
    assert.equal((await checkTicket(ticket)).status, 'pending');
  });

  it('signs in through WebKit too', async () => {
    const { ticket, qrcode_url: imageUrl } = await newTicket();
    const address = await decodeQrImage(imageUrl);
    const webkit = await Browser.webkit();
    try {
      await webkit.session.open(address);
      assert.equal(await webkit.session.title(), '登录 Quorvi');
      await submitForm(webkit, 'alice', PASSWORD);
      await until(async () => (await bodyText(webkit)).includes('登录成功'), { what: 'the confirmation' });
    } finally {
      await webkit.close();
    }
    const answer = await checkTicket(ticket);
    assert.equal(answer.status, 'approved');
    assert.ok(answer.token.length >= 32);
  });
});
