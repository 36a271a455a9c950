// Usable without a mouse and with a screen reader, in the real window:
// axe-core finds nothing in any layout, and a whole round (sign in, publish,
// delete, the alert dialog, sign out) runs on keys alone. axe-core comes from
// the page's npm packages and is put into the page by the test only; it is
// never part of the page program.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { focusRingsShow } from './lib/display.mjs';
import { NoteService } from './lib/notesvc.mjs';
import { Quorvi, gtk4Cannot, skipOnGtk4 } from './lib/quorvi.mjs';
import { until } from './lib/wait.mjs';
import { lookAt, signIn } from './lib/window.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
const SHIFT = '\uE008';
const CONTROL = '\uE009';
const ESCAPE = '\uE00C';
const ARROW_DOWN = '\uE015';

const axeSource = readFileSync(new URL('../../ui/node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

// Every violation of any impact, one readable line each.
async function axeViolations(app) {
  const loaded = await app.session.execute("return typeof window.axe === 'object'");
  if (!loaded) await app.session.execute(`${axeSource}\nreturn true;`);
  const outcome = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => done(result.violations.flatMap((v) =>
        v.nodes.map((node) => v.impact + ' ' + v.id + ' (' + v.help + '): ' + node.target.join(' ') + ' ' + node.html))),
      (error) => done({ error: String(error) }));`);
  assert.ok(Array.isArray(outcome), `axe-core did not run: ${JSON.stringify(outcome)}`);
  return outcome;
}

// Transitions (menu and dialog fades) end before a layout is judged; the
// keyboard-focus ripple pulses for ever and is not waited for.
const settle = (app) =>
  app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    Promise.all(finite.map((a) => a.finished.catch(() => {}))).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);

async function assertAxeClean(app, layout) {
  // A busy machine can take a while over a whole axe-core run.
  await app.session.command('POST', '/timeouts', { script: 120000 });
  await settle(app);
  const violations = await axeViolations(app);
  assert.deepEqual(violations, [], `axe-core in the ${layout} layout`);
}

// What the focused element is, in words a failure message can show.
const focused = (app) =>
  app.session.execute(`
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    const card = e.closest('.notes .item');
    const cards = [...document.querySelectorAll('.notes .item')];
    const where = card ? ' in card ' + cards.indexOf(card) : '';
    if (e.matches('footer textarea')) return 'composer';
    return (e.getAttribute('role') ?? e.tagName.toLowerCase()) + ' ' +
      (e.getAttribute('aria-label') ?? e.textContent.trim()) + where;`);

// Whether the focused element shows that it has the focus: Material UI's
// keyboard-focus ripple or the outlined field's focused border.
const focusShown = (app) =>
  app.session.execute(`
    const e = document.activeElement;
    return e.classList.contains('Mui-focusVisible') ||
      (e.closest('.MuiInputBase-root')?.classList.contains('Mui-focused') ?? false);`);

async function press(app, keys, modifiers) {
  await app.session.keys(keys, modifiers);
}

async function expectFocus(app, expected, what) {
  await until(async () => (await focused(app)) === expected, {
    what: `the focus on ${expected} ${what} (now on ${await focused(app)})`,
    timeoutMs: 5000,
  });
  if (focusRingsShow) assert.ok(await focusShown(app), `the focus on ${expected} is visible`);
}

const cardTexts = (app) => lookAt(app).cardTexts();
const dialogText = (app) => lookAt(app).dialogText();

async function publish(app, text) {
  const before = (await cardTexts(app)).length;
  await press(app, [...text, ENTER]);
  await until(async () => (await cardTexts(app)).length === before + 1, { what: `the card "${text}"` });
}

describe('axe-core in every layout', () => {
  let service;
  let app;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('dora', 'Dora');
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('finds nothing signed out, with the QR code shown', async () => {
    await until(lookAt(app).qrcodeShown, { what: 'the QR code' });
    await assertAxeClean(app, 'signed-out');
  });

  it('finds nothing signed in with notes, nor with a menu or the dialog open', skipOnGtk4(gtk4Cannot.input), async () => {
    await signIn(app, service, 'dora');
    await until(async () => (await focused(app)) === 'composer', { what: 'the composer focused' });
    await publish(app, 'first thought');
    await publish(app, 'second thought');
    await assertAxeClean(app, 'signed-in');

    await press(app, [TAB], [SHIFT]);
    await expectFocus(app, 'button settings in card 1', 'before the composer');
    await press(app, [ENTER]);
    await expectFocus(app, 'menuitem 删除', 'once the card menu opened');
    await assertAxeClean(app, 'card-menu');
    await press(app, [ESCAPE]);
    await expectFocus(app, 'button settings in card 1', 'after the card menu closed');

    await press(app, [TAB]);
    await expectFocus(app, 'composer', 'after the last card');
    await press(app, [ENTER]);
    await until(async () => (await dialogText(app)) === '内容不能为空', { what: 'the dialog' });
    await assertAxeClean(app, 'alert-dialog');
    await press(app, [ESCAPE]);
    await until(async () => (await dialogText(app)) === null, { what: 'the dialog to close' });

    await press(app, ['f'], [CONTROL]);
    await until(
      () => app.session.execute("return document.activeElement.getAttribute('aria-label') === '查找笔记'"),
      { what: 'the find field' },
    );
    await press(app, [...'first']);
    await until(
      () => app.session.execute("return document.querySelectorAll('.notes .item').length === 1"),
      { what: 'the cards filtered' },
    );
    await assertAxeClean(app, 'find');
    await press(app, [ESCAPE]);
    await expectFocus(app, 'composer', 'after the search ended');

    const avatar = await app.session.find('header button[aria-label=menu]');
    await app.session.click(avatar);
    await until(
      () => app.session.execute("return document.activeElement.getAttribute('role') === 'menuitem'"),
      { what: 'the account menu' },
    );
    await assertAxeClean(app, 'account-menu');
    await app.screenshot('accessibility-account-menu');
  });
});

describe('keys alone', () => {
  let service;
  let app;

  before(async () => {
    service = await NoteService.start();
    await service.addUser('erin', 'Erin');
    app = await Quorvi.launch();
    // Nothing below may come from a pointer.
    await app.session.execute(`
      window.pointerEvents = [];
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup'])
        addEventListener(type, (event) => window.pointerEvents.push(type), true);`);
  });
  after(async () => {
    await app?.close();
    await service?.close();
  });

  it('signs in, publishes, deletes, answers the dialog and signs out without a pointer', skipOnGtk4(gtk4Cannot.input), async () => {
    // The approval comes from outside, as from a phone.
    await signIn(app, service, 'erin');
    await expectFocus(app, 'composer', 'at sign-in');
    await publish(app, 'one');
    await expectFocus(app, 'composer', 'after publishing');
    await publish(app, 'two');
    await publish(app, 'three');
    assert.deepEqual(await cardTexts(app), ['one', 'two', 'three']);
    // A polite live region (role status) reads the new card out.
    await until(
      async () => (await app.session.execute("return document.querySelector('footer [role=status]')?.textContent")) === 'three',
      { what: 'the live region to read the new card' },
    );

    // The middle card: its menu, "删除", and on to the next card.
    await press(app, [TAB, TAB], [SHIFT]);
    await expectFocus(app, 'button settings in card 1', 'two cards up from the composer');
    await press(app, [ENTER]);
    await expectFocus(app, 'menuitem 删除', 'in the card menu');
    await press(app, [ENTER]);
    await until(async () => (await cardTexts(app)).join() === 'one,three', { what: 'card "two" to go' });
    await expectFocus(app, 'button settings in card 1', 'on the next card after the delete');

    // The last card: on to the composer.
    await press(app, [ENTER]);
    await expectFocus(app, 'menuitem 删除', 'in the last card menu');
    await press(app, [ENTER]);
    await until(async () => (await cardTexts(app)).join() === 'one', { what: 'card "three" to go' });
    await expectFocus(app, 'composer', 'after the last card was deleted');

    // The dialog closes with Enter (its button has the focus) and with
    // Escape, and the focus goes back where it was.
    for (const key of [ENTER, ESCAPE]) {
      await press(app, [ENTER]);
      await until(async () => (await dialogText(app)) === '内容不能为空', { what: 'the dialog' });
      await expectFocus(app, 'button 知道了', 'in the dialog');
      await press(app, [key]);
      await until(async () => (await dialogText(app)) === null, { what: 'the dialog to close' });
      await expectFocus(app, 'composer', 'after the dialog');
    }

    // Back past the card and the nickname to the avatar, then sign out.
    await press(app, [TAB, TAB, TAB], [SHIFT]);
    await expectFocus(app, 'button menu', 'on the avatar');
    await press(app, [ENTER]);
    await expectFocus(app, 'menuitem 导出笔记', 'in the account menu');
    await press(app, [ARROW_DOWN]);
    await expectFocus(app, 'menuitem 退出登录', 'on the next item');
    await press(app, [ENTER]);
    await until(async () => !(await lookAt(app).signedIn()), { what: 'the login panel' });
    await expectFocus(app, 'button menu', 'after signing out');
    assert.equal(await app.session.execute("return localStorage.getItem('user_token')"), null);

    assert.deepEqual(await app.session.execute('return window.pointerEvents'), []);
  });
});
