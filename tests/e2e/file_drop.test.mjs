// Files dropped on the window: the shell takes them from the web view and
// tells the page their paths; the page and its text fields stay as they
// were. Text dragged into a text field still lands there. The drags are
// real ones: another X client offers the data over XDND and XTEST moves
// the mouse.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { Quorvi } from './lib/quorvi.mjs';

const dragSource = process.env.QUORVI_DRAG_SOURCE;

// A text field over the page, like the composer's, and a record of the
// window's file-drop events.
const INSTALL_FIELD = `
  const field = document.createElement('textarea');
  field.id = 'drop-field';
  field.style.cssText = 'position:fixed;left:20px;top:120px;width:300px;height:160px;z-index:9999';
  document.body.appendChild(field);
  field.focus();
  window.__drops = [];
  for (const type of ['quorvi://file-drop-hover', 'quorvi://file-drop', 'quorvi://file-drop-cancelled'])
    window.addEventListener(type, (e) => window.__drops.push([e.type, e.detail.paths]));
`;

describe('dropping on the window', () => {
  let app;
  let dir;
  before(async () => {
    assert.ok(dragSource, 'QUORVI_DRAG_SOURCE names the drag helper');
    dir = mkdtempSync(path.join(tmpdir(), 'quorvi-drop-'));
    app = await Quorvi.launch();
    await app.session.execute(INSTALL_FIELD);
  });
  after(async () => {
    await app?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Screen point over the text field.
  const overField = async () => {
    const rect = await app.session.windowRect();
    return [rect.x + 150, rect.y + 200];
  };
  const drag = async (...args) => {
    const [x, y] = await overField();
    await promisify(execFile)(dragSource, [String(x), String(y), ...args], { timeout: 30000 });
    await sleep(300);
  };
  const state = () =>
    app.session.execute(`return {
      href: location.href,
      value: document.getElementById('drop-field').value,
      drops: window.__drops,
      page: document.querySelector('#root > *') !== null,
    }`);

  it('reports dropped files to the page and changes nothing else', async () => {
    const files = [path.join(dir, 'note one.txt'), path.join(dir, '笔记.md')];
    for (const file of files) writeFileSync(file, 'content');
    await drag('files', ...files);
    const seen = await state();
    assert.equal(seen.href, 'quorvi://localhost/');
    assert.equal(seen.page, true);
    assert.equal(seen.value, '', 'no path was inserted into the field');
    const drops = seen.drops.filter(([type]) => type === 'quorvi://file-drop');
    assert.deepEqual(drops, [['quorvi://file-drop', files]], JSON.stringify(seen.drops));
    assert.ok(seen.drops.some(([type]) => type === 'quorvi://file-drop-hover'), JSON.stringify(seen.drops));
  });

  it('still lets text be dragged into a text field', async () => {
    await app.session.execute("window.__drops.length = 0; document.getElementById('drop-field').value = ''");
    await drag('text', 'dragged words');
    const seen = await state();
    assert.equal(seen.value, 'dragged words');
    assert.deepEqual(seen.drops, []);
    assert.equal(seen.href, 'quorvi://localhost/');
  });
});
