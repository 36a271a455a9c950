// What a user looks at in the Quorvi window, read through WebDriver, and
// signing in by approving the window's QR code from outside.

import { until } from './wait.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The first visible element matching `css` whose text is `text`, as a
// WebDriver element id, or undefined.
export async function findByText(app, css, text) {
  const found = await app.session.execute(
    `return [...document.querySelectorAll(arguments[0])]
       .find((e) => e.textContent.trim() === arguments[1] && e.getClientRects().length > 0 &&
         getComputedStyle(e).visibility !== 'hidden') ?? null`,
    css,
    text,
  );
  return found?.[ELEMENT];
}

// The item `text` of the open menu, once the menu has finished opening, or
// undefined: Material UI grows a menu in, and a click while it grows lands
// where an item is passing through, which may be its neighbour.
export async function settledMenuItem(app, text) {
  const found = await app.session.execute(
    `const item = [...document.querySelectorAll('li[role=menuitem]')]
       .find((e) => e.textContent.trim() === arguments[0] && e.getClientRects().length > 0);
     const paper = item?.closest('.MuiPaper-root');
     if (!paper) return null;
     const style = getComputedStyle(paper);
     return style.opacity === '1' && style.transform === 'none' ? item : null`,
    text,
  );
  return found?.[ELEMENT];
}

// Whether no menu is open or still closing: Material UI keeps a closed menu
// mounted and hides it once it has finished closing; until then its backdrop
// takes any click, the avatar's too.
export async function menusClosed(app) {
  return app.session.execute(
    "return [...document.querySelectorAll('.MuiMenu-root')].every((m) => getComputedStyle(m).visibility === 'hidden')",
  );
}

export function lookAt(app) {
  const run = (script, ...args) => app.session.execute(script, ...args);
  return {
    composer: () => app.session.find('footer textarea:not([aria-hidden])'),
    fieldValue: async () => run("return document.querySelector('footer textarea:not([aria-hidden])')?.value ?? null"),
    cardTexts: () =>
      run("return [...document.querySelectorAll('.notes .item')].map((c) => c.querySelector('.MuiCardContent-root').textContent)"),
    dialogText: () => run("return document.querySelector('#alert-dialog-description')?.textContent ?? null"),
    signedIn: () => run("return document.querySelector('footer') !== null"),
    // The QR code's address once the panel has one; `qrcodeShown` only once
    // its image has loaded.
    qrcode: () => run("return document.querySelector('img[alt=login_qrcode]')?.getAttribute('src') ?? null"),
    qrcodeShown: () =>
      run("const img = document.querySelector('img[alt=login_qrcode]'); return img?.complete && img.naturalWidth > 0 ? img.src : null"),
    token: async () => (await run("return localStorage.getItem('user_token')"))?.split(':::')[0] ?? null,
  };
}

// Signs `user` in as a user does: approves, once, the code the login panel
// shows. A panel has no code until its own request for one is answered (a
// panel mounted at launch or by signing out shows none before), and
// replaces it only when its ticket expired or was refused or no code could
// be had; so the code read is the current one, and an approve that fails is
// a fault, reported with notesvc's words.
export async function signIn(app, service, user) {
  const view = lookAt(app);
  const qrcode = await until(view.qrcode, { what: 'the QR code' });
  await service.approve(qrcode, user);
  await until(view.signedIn, { what: `${user} signed in` });
}
