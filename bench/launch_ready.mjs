// Exec → ready to type: Quorvi signed in (the bench host's stand-in service
// answers the profile and 20 notes at once), its list showing cards and the
// keyboard in the composer (pages/ready_watch.js), against the floor's exec →
// first render. Also exec → first render of Quorvi with a dark desktop
// (GTK_THEME=Adwaita:dark) and with a draft restored from the profile's
// local storage. Pairs in alternating order; goal: ready ≤ 1.15 × the floor.
import { rmSync } from 'node:fs';

import { fmt, inPairs, median, newHome, pinning, programs, Run, spread } from './lib/webview.mjs';

const pairs = Number(process.env.QUORVI_BENCH_PAIRS ?? 7);
const signedIn = { QUORVI_BENCH_NOTES: '20' };

async function execTo(event, binary, options = {}) {
  const run = Run.start(binary, options);
  try {
    const record = await run.waitFor(event);
    if (event === 'ready' && options.expectDraft && record.draft === '') throw new Error('no draft was restored');
    return record.receivedMs;
  } finally {
    await run.stop();
  }
}

// A profile with an unsent draft for the stand-in user, left by a run that
// quits after writing it.
async function profileWithDraft() {
  const home = newHome();
  const run = Run.start(programs.quorvi, { home, script: 'seed_draft.js', env: signedIn });
  try {
    await run.waitFor('seeded');
    await new Promise((resolve) => setTimeout(resolve, 500));
  } finally {
    await run.stop();
  }
  return home;
}

const floor = () => execTo('first-render', programs.floor);
const cases = [
  ['ready to type', () => execTo('ready', programs.quorvi, { script: 'ready_watch.js', env: signedIn })],
  ['first render, dark desktop', () => execTo('first-render', programs.quorvi, { env: { GTK_THEME: 'Adwaita:dark' } })],
];
const draftHome = await profileWithDraft();
cases.push(['ready to type, draft restored', () =>
  execTo('ready', programs.quorvi, { home: draftHome, script: 'ready_watch.js', env: signedIn, expectDraft: true })]);

console.log(`launch_ready: exec → …, ${pairs} pairs with the floor's exec → first render, ${pinning}`);
const results = [];
for (const [name, measure] of cases) {
  const { a, b, ratios } = await inPairs(floor, measure, { pairs, figure: (ms) => ms });
  results.push([name, median(ratios)]);
  console.log(`  ${name.padEnd(30)} ${fmt(median(b))} ms, floor ${fmt(median(a))} ms, ratio ${spread(ratios)}`);
}
rmSync(draftHome, { recursive: true, force: true });
const ready = results[0][1];
console.log(`  ready to type / floor first render ${fmt(ready, 3)} (goal <= 1.15) ${ready <= 1.15 ? 'met' : 'MISSED'}`);
