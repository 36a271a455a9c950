// A `log` round trip from the page (call record → bridge → log line → reply
// → callback), one at a time and 1,000 in a row, against a bare message round
// trip through the web view (the floor program answers with a fixed script;
// QUORVI_BENCH_FLOOR_REPLY=message has it answer through the handler's
// promise, as the host does). Page script: pages/log_roundtrip.js. Goal ≤ 1.2.
import { fmt, inPairs, median, pinning, programs, Run, spread } from './lib/webview.mjs';

// Floor and Quorvi take turns (in alternating order, after a warm-up pair),
// and each pair gives a ratio: on a shared machine the load changes more
// between a pair than within one. The one-call ratio of a single pair moves
// by half its value; the median of nine moved by 0.03 between two idle runs,
// of five by 0.24.
const PAIRS = Number(process.env.QUORVI_BENCH_PAIRS ?? 9);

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
  env: {
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...(process.env.QUORVI_BENCH_FLOOR_REPLY ? { QUORVI_BENCH_REPLY_PER_CALL: process.env.QUORVI_BENCH_FLOOR_REPLY } : {}),
  },
};

const floorReply = process.env.QUORVI_BENCH_FLOOR_REPLY ?? 'a fixed script';
console.log(`log_roundtrip: in-page times (performance.now), after 100 warm-up calls, floor answers with ${floorReply}, ${pinning}`);
const { a: floors, b: quorvis } = await inPairs(() => measure(programs.floor, floorOptions), () => measure(programs.quorvi),
  { pairs: PAIRS, figure: (r) => r.single_mean_ms });
const ones = [];
const thousands = [];
floors.forEach((floor, i) => {
  const quorvi = quorvis[i];
  for (const [name, r] of [['floor', floor], ['quorvi', quorvi]]) {
    console.log(`  ${i + 1} ${name.padEnd(7)} one (after a pause): mean of 300 ${fmt(r.single_mean_ms, 3)} ms;` +
      ` 1,000 in a row: median ${fmt(r.thousand_median_ms)} ms (runs ${r.thousand_runs_ms.map((t) => fmt(t, 0)).join(' ')})`);
  }
  ones.push(quorvi.single_mean_ms / floor.single_mean_ms);
  thousands.push(quorvi.thousand_median_ms / floor.thousand_median_ms);
});
const one = median(ones);
const thousand = median(thousands);
console.log(`  ratio one ${spread(ones)}, 1,000 in a row ${spread(thousands)}` +
  ` (goal <= 1.2) ${one <= 1.2 && thousand <= 1.2 ? 'met' : 'MISSED'}`);
