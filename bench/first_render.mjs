// Exec to the page's first render (React's first output in #root, reported
// by the page script render_watch.js), Quorvi against the minimal WebKitGTK
// program showing the same page. Pairs in alternating order after a warm-up
// pair; the ratio is the median of the pairs' ratios. Goal ≤ 1.10.
import { fmt, inPairs, median, pinning, programs, Run, spread } from './lib/webview.mjs';

const pairs = Number(process.env.QUORVI_BENCH_ROUNDS ?? 9);

async function once(binary) {
  const run = Run.start(binary);
  try {
    const record = await run.waitFor('first-render');
    return { exec: record.receivedMs, page: record.t };
  } finally {
    await run.stop();
  }
}

const { a: floor, b: quorvi, ratios } = await inPairs(() => once(programs.floor), () => once(programs.quorvi),
  { pairs, figure: (t) => t.exec });
console.log(`first_render: exec → first render, ${pairs} pairs in alternating order after a warm-up pair, ${pinning}`);
for (const [name, times] of [['floor', floor], ['quorvi', quorvi]]) {
  console.log(`  ${name.padEnd(7)} ${fmt(median(times.map((t) => t.exec)))} ms (navigation start → render ` +
    `${fmt(median(times.map((t) => t.page)))} ms); runs ${times.map((t) => fmt(t.exec, 0)).join(' ')}`);
}
const ratio = median(ratios);
console.log(`  ratio ${spread(ratios)} (goal <= 1.10) ${ratio <= 1.1 ? 'met' : 'MISSED'}`);
