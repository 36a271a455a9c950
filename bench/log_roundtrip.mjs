// A `log` round trip from the page (call record → bridge → log line → reply
// script → callback), one at a time and 1,000 in a row, against a bare
// message round trip through the web view (the floor program answers with a
// fixed script). Page script: pages/log_roundtrip.js. Goal ≤ 1.2.
import { fmt, median, programs, Run } from './lib/webview.mjs';

// Floor and Quorvi take turns, and each pair gives a ratio: on a shared
// machine the load changes more between a pair than within one.
const PAIRS = 3;

async function measure(binary, { args = [], env = {} } = {}) {
  const run = Run.start(binary, { script: 'log_roundtrip.js', args, env });
  try {
    return await run.waitFor('log-roundtrip', 180000);
  } finally {
    await run.stop();
  }
}

// The floor gets the host's WebKit settings (src/platform: no DMABUF renderer,
// the document-viewer cache model), so that only the bridge tells them apart.
// With WebKit's defaults its web process sometimes spent the round trips in
// Mesa's shader compiler (two fifths of the samples in one of two profiles),
// which is no part of a message.
const floorOptions = {
  args: ['--cache-model=document-viewer'],
  env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
};

console.log('log_roundtrip: in-page times (performance.now), after 100 warm-up calls');
const ones = [];
const thousands = [];
for (let pair = 1; pair <= PAIRS; pair++) {
  const floor = await measure(programs.floor, floorOptions);
  const quorvi = await measure(programs.quorvi);
  for (const [name, r] of [['floor', floor], ['quorvi', quorvi]]) {
    console.log(`  ${pair} ${name.padEnd(7)} one (after a pause): mean of 300 ${fmt(r.single_mean_ms, 3)} ms;` +
      ` 1,000 in a row: median ${fmt(r.thousand_median_ms)} ms (runs ${r.thousand_runs_ms.map((t) => fmt(t, 0)).join(' ')})`);
  }
  ones.push(quorvi.single_mean_ms / floor.single_mean_ms);
  thousands.push(quorvi.thousand_median_ms / floor.thousand_median_ms);
  console.log(`  ${pair} ratio one ${fmt(ones.at(-1), 3)}, 1,000 in a row ${fmt(thousands.at(-1), 3)}`);
}
const one = median(ones);
const thousand = median(thousands);
console.log(`  median of ${PAIRS} pairs: ratio one ${fmt(one, 3)}, 1,000 in a row ${fmt(thousand, 3)}` +
  ` (goal <= 1.2) ${one <= 1.2 && thousand <= 1.2 ? 'met' : 'MISSED'}`);
