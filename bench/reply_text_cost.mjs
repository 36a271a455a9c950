// What the ways of answering a page message cost the web view: the floor's
// bare round trip answered with one fixed script text, against the same
// answered (QUORVI_BENCH_REPLY_PER_CALL) with a script text that differs per
// call (as a reply script naming its callback and value would), with one
// fixed function body called with arguments, and through the promise of a
// handler registered with reply (what the bridge uses). Not in the default
// run: `scripts/bench reply_text_cost`. Page script: pages/log_roundtrip.js.
import { fmt, inPairs, pinning, programs, Run, spread } from './lib/webview.mjs';

const PAIRS = Number(process.env.QUORVI_BENCH_PAIRS ?? 5);
// The host's WebKit settings, as the log_roundtrip floor has them.
const args = ['--cache-model=document-viewer'];
const env = { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };

async function measure(extra) {
  const run = Run.start(programs.floor, { script: 'log_roundtrip.js', args, env: { ...env, ...extra } });
  try {
    return await run.waitFor('log-roundtrip', 180000);
  } finally {
    await run.stop();
  }
}

console.log(`reply_text_cost: floor round trips, one fixed reply text vs one per call vs one fixed function, ${pinning}`);
for (const [name, mode] of [['per call', '1'], ['function', 'function'], ['message', 'message']]) {
  const { a: fixed, b: other } = await inPairs(() => measure({}), () => measure({ QUORVI_BENCH_REPLY_PER_CALL: mode }),
    { pairs: PAIRS, figure: (r) => r.single_mean_ms });
  fixed.forEach((f, i) => {
    const p = other[i];
    console.log(`  ${i + 1} one: fixed ${fmt(f.single_mean_ms, 3)} ms, ${name} ${fmt(p.single_mean_ms, 3)} ms;` +
      ` 1,000 in a row: fixed ${fmt(f.thousand_median_ms)} ms, ${name} ${fmt(p.thousand_median_ms)} ms`);
  });
  console.log(`  ratio ${name} / fixed: one ${spread(fixed.map((f, i) => other[i].single_mean_ms / f.single_mean_ms))},` +
    ` 1,000 in a row ${spread(fixed.map((f, i) => other[i].thousand_median_ms / f.thousand_median_ms))}`);
}
