// 1,000 and 10,000 notes into the list in the real web view: quorvi-bench
// answers the profile and the note list itself (QUORVI_BENCH_NOTES) and
// stamps the list's reply script; pages/notes_list.js reports the time from
// that reply to the cards in the document, to the next frame, and to the end
// of the list scrolled into view. Goal: 1,000 notes in under 150 ms.
import { fmt, median, programs, Run } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_ROUNDS ?? 5);

async function once(notes) {
  const run = Run.start(programs.quorvi, { script: 'notes_list.js', env: { QUORVI_BENCH_NOTES: String(notes) } });
  try {
    const record = await run.waitFor('notes-list', 120000);
    if (!record.scrolled) throw new Error(`${notes} notes: the list did not reach its end`);
    return record;
  } finally {
    await run.stop();
  }
}

console.log(`notes_list: reply with the list → rendered / next frame / scrolled to the end, median of ${rounds}`);
for (const notes of [1000, 10000]) {
  const runs = [];
  for (let i = 0; i < (notes > 1000 ? Math.min(rounds, 3) : rounds); i += 1) runs.push(await once(notes));
  const m = (key) => median(runs.map((r) => r[key]));
  const goal = notes === 1000 ? ` (goal: scrolled < 150 ms) ${m('scrolled_ms') < 150 ? 'met' : 'MISSED'}` : '';
  console.log(`  ${String(notes).padStart(6)} notes: rendered ${fmt(m('render_ms'))} ms, frame ${fmt(m('frame_ms'))} ms, scrolled ${fmt(m('scrolled_ms'))} ms${goal}`);
}
