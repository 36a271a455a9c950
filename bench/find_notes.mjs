// Finding among 1,000 loaded notes in the real web view: quorvi-bench serves
// the list (QUORVI_BENCH_NOTES); pages/find_notes.js opens the find field and
// types "note 1:" a key at a time, timing each key from its input event to
// the next frame with the filtered cards. Goal: every key under 100 ms.
import { fmt, median, programs, recordOf } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_ROUNDS ?? 5);
const notes = 1000;

const perKey = [];
for (let i = 0; i < rounds; i += 1) {
  const record = await recordOf(programs.quorvi, 'find-notes',
    { script: 'find_notes.js', env: { QUORVI_BENCH_NOTES: String(notes) } });
  record.keys.forEach((key, k) => (perKey[k] ??= []).push(key));
  if (i === 0) console.log(`find_notes: ${notes} notes, typing "note 1:", ${record.count} at the end`);
}
let worst = 0;
for (const keys of perKey) {
  const ms = median(keys.map((k) => k.ms));
  worst = Math.max(worst, Math.max(...keys.map((k) => k.ms)));
  console.log(`  "${keys[0].key}": median ${fmt(ms)} ms${keys[0].changed ? '' : ' (cards unchanged)'}`);
}
console.log(`  slowest key of ${rounds} rounds: ${fmt(worst)} ms (goal: < 100 ms) ${worst < 100 ? 'met' : 'MISSED'}`);
