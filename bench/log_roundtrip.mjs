// A `log` round trip from the page (call record → bridge → log line → reply
// script → callback), one at a time and 1,000 in a row, against a bare
// message round trip through the web view (the floor program answers with a
// fixed script). Page script: pages/log_roundtrip.js. Goal ≤ 1.2.
import { fmt, programs, Run } from './lib/webview.mjs';

async function measure(binary) {
  const run = Run.start(binary, { script: 'log_roundtrip.js' });
  try {
    return await run.waitFor('log-roundtrip', 180000);
  } finally {
    await run.stop();
  }
}

const floor = await measure(programs.floor);
const quorvi = await measure(programs.quorvi);
console.log('log_roundtrip: in-page times (performance.now), after 100 warm-up calls');
for (const [name, r] of [['floor', floor], ['quorvi', quorvi]]) {
  console.log(`  ${name.padEnd(7)} one (after a pause): mean of 300 ${fmt(r.single_mean_ms, 3)} ms;` +
    ` 1,000 in a row: median ${fmt(r.thousand_median_ms)} ms (runs ${r.thousand_runs_ms.map((t) => fmt(t, 0)).join(' ')})`);
}
const one = quorvi.single_mean_ms / floor.single_mean_ms;
const thousand = quorvi.thousand_median_ms / floor.thousand_median_ms;
console.log(`  ratio one ${fmt(one, 3)}, 1,000 in a row ${fmt(thousand, 3)} (goal <= 1.2) ${one <= 1.2 && thousand <= 1.2 ? 'met' : 'MISSED'}`);
