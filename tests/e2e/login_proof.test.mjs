// Only the window that asked for a QR code can collect its session: another
// client holding the ticket (seen in the code, say) gets nothing, before or
// after approval, while the window signs in. Signing out ends the session on
// the service too.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { NoteService, appId, serviceUrl } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { settledMenuItem } from './lib/window.mjs';

// What another client learns by polling with the ticket alone.
async function checkTicketAlone(ticket) {
  const response = await fetch(new URL('/note/check-login-ticket', serviceUrl), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ticket }),
  });
  return response.json();
}

async function profileWith(token) {
  const response = await fetch(new URL('/note/get-user-profile', serviceUrl), {
    headers: { 'X-Auth-AppId': appId, Authorization: `Bearer ${token}` },
  });
  return response.json();
}

// A word of 43 base64url characters: what a verifier or a challenge looks
// like (tickets and tokens are 64 hex digits, so never match).
const PROOF_SHAPED = /(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])/;

describe('login proof', () => {
  let service;
  let app;
  let token;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('alice', 'Alice');
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  const qrcode = () => app.session.execute("return document.querySelector('img[alt=login_qrcode]')?.getAttribute('src')");
  const signedIn = () => app.session.execute("return document.querySelector('footer') !== null");

  it('runs in a secure context with Web Crypto', async () => {
    const crypto = await app.session.execute(
      "return { secure: isSecureContext, digest: typeof crypto.subtle?.digest, origin: location.origin }",
    );
    assert.deepEqual({ secure: crypto.secure, digest: crypto.digest }, { secure: true, digest: 'function' }, crypto.origin);
  });

  it('signs the window in while a client with the ticket alone gets no token', async () => {
    const imageUrl = await until(qrcode, { what: 'the QR code' });
    const ticket = new URL(imageUrl).searchParams.get('ticket');
    const unknown = { code: 40401, message: '二维码已失效，请重新获取', data: null };

    assert.deepEqual(await checkTicketAlone(ticket), unknown);
    // Everything the sign-in notice's live region says from here on, however
    // briefly it is shown.
    await app.session.execute(`
      const region = document.querySelector('.sign-in-notice');
      window.noticeLines = [region.getAttribute('aria-live')];
      new MutationObserver(() => window.noticeLines.push(region.textContent)).observe(region, {
        childList: true, characterData: true, subtree: true,
      });`);
    await service.approve(imageUrl, 'alice');
    assert.deepEqual(await checkTicketAlone(ticket), unknown);

    await until(signedIn, { what: 'the signed-in window' });
    assert.deepEqual(await checkTicketAlone(ticket), unknown);
    const nickname = await app.session.execute("return document.querySelector('header button:not([aria-label])').textContent");
    assert.equal(nickname, 'Alice');
    const said = await app.session.execute('return window.noticeLines');
    assert.deepEqual(said.slice(0, 2), ['polite', '已登录为 Alice']);

    [token] = (await app.session.execute("return localStorage.getItem('user_token')")).split(':::');
    assert.equal((await profileWith(token)).code, 0);
    const trace = app.stdout.lines('debug msg is : ');
    assert.ok(trace.some((line) => line.startsWith('debug msg is : desktop request res:')), app.stdout.text);
    assert.doesNotMatch(app.stdout.text, PROOF_SHAPED);
  });

  it('signing out ends the session on the service; the next code is asked for with a hidden proof', skipOnGtk4(gtk4Cannot.input), async () => {
    // From here on the page console is recorded.
    await app.session.execute(`
      window.consoleLines = [];
      const original = console.log;
      console.log = (...args) => {
        window.consoleLines.push(JSON.stringify(args));
        original.apply(console, args);
      };`);
    await app.session.click(await app.session.find('header button[aria-label=menu]'));
    await app.session.click(await until(() => settledMenuItem(app, '退出登录'), { what: 'the sign-out item' }));
    await until(qrcode, { what: 'the login panel' });

    await until(async () => (await profileWith(token)).code === 40101, { what: 'the token refused' });

    // A check of the new ticket has gone out, verifier and all.
    const lines = await until(
      async () => {
        const recorded = await app.session.execute('return window.consoleLines');
        return recorded.some((line) => line.includes('check-login-ticket')) ? recorded : null;
      },
      { what: 'a ticket check', timeoutMs: 10000 },
    );
    const consoleText = lines.join('\n');
    assert.match(consoleText, /get-login-qrcode\?challenge=\[hidden\]/);
    assert.match(consoleText, /"verifier":"\[hidden\]"/);
    assert.doesNotMatch(consoleText, PROOF_SHAPED);
    assert.doesNotMatch(app.stdout.text, PROOF_SHAPED);
  });
});
