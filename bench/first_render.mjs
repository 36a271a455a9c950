// Exec to the page's first render (React's first output in #root, reported
// by the page script render_watch.js), Quorvi against the minimal WebKitGTK
// program showing the same page. Runs alternate; medians. Goal ≤ 1.10.
import { fmt, median, programs, Run } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_ROUNDS ?? 9);

async function once(binary) {
  const run = Run.start(binary);
  try {
    const record = await run.waitFor('first-render');
    return { exec: record.receivedMs, page: record.t };
  } finally {
    await run.stop();
  }
}

const times = { floor: [], quorvi: [] };
await once(programs.floor); // warm the file cache
await once(programs.quorvi);
for (let i = 0; i < rounds; i += 1) {
  times.floor.push(await once(programs.floor));
  times.quorvi.push(await once(programs.quorvi));
}
const exec = (name) => median(times[name].map((t) => t.exec));
const page = (name) => median(times[name].map((t) => t.page));
console.log(`first_render: exec → first render, median of ${rounds} alternating runs`);
for (const name of ['floor', 'quorvi']) {
  console.log(`  ${name.padEnd(7)} ${fmt(exec(name))} ms (navigation start → render ${fmt(page(name))} ms); runs ${times[name].map((t) => fmt(t.exec, 0)).join(' ')}`);
}
const ratio = exec('quorvi') / exec('floor');
console.log(`  ratio ${fmt(ratio, 3)} (goal <= 1.10) ${ratio <= 1.1 ? 'met' : 'MISSED'}`);
