// axe-core over the real window: contrast is judged here, with the faces and
// colours WebKit really draws. axe-core comes from the page's own
// dependencies (ui/node_modules).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const axeSource = readFileSync(new URL('../../../ui/node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

// Transitions end before a layout is judged; endless ones are not waited for.
const settle = (app) =>
  app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    Promise.all(finite.map((a) => a.finished.catch(() => {}))).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);

// Fails with one readable line per violation, of any impact.
export async function assertAxeClean(app, layout) {
  // A busy machine can take a while over a whole axe-core run.
  await app.session.command('POST', '/timeouts', { script: 120000 });
  await settle(app);
  const loaded = await app.session.execute("return typeof window.axe === 'object'");
  if (!loaded) await app.session.execute(`${axeSource}\nreturn true;`);
  const outcome = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => done(result.violations.flatMap((v) =>
        v.nodes.map((node) => v.impact + ' ' + v.id + ' (' + v.help + '): ' + node.target.join(' ') + ' ' + node.html))),
      (error) => done({ error: String(error) }));`);
  assert.ok(Array.isArray(outcome), `axe-core did not run: ${JSON.stringify(outcome)}`);
  assert.deepEqual(outcome, [], `axe-core in the ${layout} layout`);
}
