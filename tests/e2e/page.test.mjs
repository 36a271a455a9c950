// The window shows the embedded page: document, styles, fonts, and the
// page origin's answers to what the page asks for.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Quorvi } from './lib/quorvi.mjs';

describe('the embedded page in the window', () => {
  let app;
  before(async () => {
    app = await Quorvi.launch();
  });
  after(async () => {
    await app?.close();
  });

  it('shows the page document with its title at 420 x 720', async () => {
    assert.equal(await app.session.title(), 'Quorvi - 随时随地记录想法');
    const size = await app.session.execute('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(size, [420, 720]);
    const origin = await app.session.execute('return [location.origin, window.isSecureContext]');
    assert.deepEqual(origin, ['quorvi://localhost', true]);
    await app.screenshot('page');
  });

  it('applies the style sheet', async () => {
    const styles = await app.session.execute(`
      const app = getComputedStyle(document.querySelector('.app'));
      const main = getComputedStyle(document.querySelector('main'));
      return { width: app.width, mainBackground: main.backgroundColor, overflow: main.overflowY };
    `);
    assert.deepEqual(styles, { width: '420px', mainBackground: 'rgb(231, 235, 240)', overflow: 'scroll' });
  });

  it('serves the Roboto faces the text needs', async () => {
    const loaded = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      document.fonts.load('500 16px Roboto', 'Quorvi').then(() => {
        done([...document.fonts].filter((f) => f.family.includes('Roboto') && f.status === 'loaded')
          .map((f) => f.weight));
      }, (e) => done(String(e)));
    `);
    assert.ok(Array.isArray(loaded) && loaded.includes('500'), `loaded faces: ${loaded}`);
  });

  it('draws the Chinese heading with a real CJK face, not missing-glyph boxes', async () => {
    // Every character of the heading is drawn on a canvas in the heading's
    // own font. A missing glyph is the same box whatever the character, so
    // distinct characters must give distinct pictures; each ideograph is as
    // wide as the font size, and none is as wide as a private-use character,
    // which no face has.
    const drawn = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const heading = [...document.querySelectorAll('h3')]
        .find((h) => h.textContent === '扫码登录，开启云端同步');
      if (!heading) { done({ error: 'no heading' }); return; }
      const style = getComputedStyle(heading);
      const font = style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
      document.fonts.ready.then(() => {
        const size = parseFloat(style.fontSize);
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = Math.ceil(size * 2);
        const context = canvas.getContext('2d', { willReadFrequently: true });
        context.font = font;
        const picture = (text) => {
          context.clearRect(0, 0, canvas.width, canvas.height);
          context.fillText(text, 0, size * 1.5);
          const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
          let inked = 0, hash = 0;
          for (let i = 3; i < pixels.length; i += 4) {
            if (pixels[i]) inked++;
            hash = (hash * 31 + pixels[i]) | 0;
          }
          return { text, advance: context.measureText(text).width, inked, hash };
        };
        const ideographs = [...'扫码登录开启云端同步'].map(picture);
        done({ font, size, ideographs, missing: picture('\\u{F0001}') });
      });
    `);
    assert.ok(!drawn.error, drawn.error);
    const { ideographs, missing, size, font } = drawn;
    const hashes = new Set(ideographs.map((g) => g.hash));
    assert.equal(hashes.size, ideographs.length, `characters drawn alike (boxes?) in ${font}`);
    for (const glyph of ideographs) {
      assert.ok(glyph.inked > 0, `${glyph.text} drew nothing`);
      assert.ok(Math.abs(glyph.advance - size) <= size * 0.05,
        `${glyph.text} is ${glyph.advance}px wide at ${size}px: not a CJK face`);
      assert.notEqual(glyph.advance, missing.advance, `${glyph.text} is as wide as a missing glyph`);
    }
    await app.screenshot('cjk-heading');
  });

  it('answers the page origin as the asset table says', async () => {
    const answers = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ask = async (path) => {
        const response = await fetch(path);
        const body = await response.text();
        return { path, status: response.status, type: response.headers.get('content-type'),
                 document: body.includes('<div id="root"></div>') };
      };
      const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      Promise.all(['/', '/index.html', css + '?v=1#top', '/%6Cogo.png', '/quorvi.svg',
                   '/nothing-here', '/assets/missing.js', '/INDEX.HTML'].map(ask))
        .then(done, (e) => done(String(e)));
    `);
    const byPath = Object.fromEntries(answers.map((a) => [a.path, a]));
    const css = answers[2].path;
    const expected = [
      ['/', 'text/html', true],
      ['/index.html', 'text/html', true],
      [css, 'text/css', false],
      ['/%6Cogo.png', 'image/png', false],
      ['/quorvi.svg', 'image/svg+xml', false],
      ['/nothing-here', 'text/html', true],
      ['/assets/missing.js', 'text/html', true],
      ['/INDEX.HTML', 'text/html', true],
    ];
    for (const [path, type, document] of expected) {
      assert.equal(byPath[path].status, 200, path);
      assert.equal(byPath[path].type, type, path);
      assert.equal(byPath[path].document, document, path);
    }
    await app.stderr.waitFor((text) => text.includes('Asset `INDEX.HTML` not found; fallback to INDEX.HTML.html'));
    assert.match(app.stderr.text, /Asset `nothing-here` not found; fallback to nothing-here\.html/);
    assert.doesNotMatch(app.stderr.text, /Asset `index\.html`/);
  });
});
