// 1,000 and 10,000 notes into the list in the real web view: quorvi-bench
// answers the profile and the note list itself (QUORVI_BENCH_NOTES) and
// stamps the list's reply script; pages/notes_list.js reports the time from
// that reply to the list's last card in the document, to the next frame, and
// to the end of the list scrolled into view, and how many cards the document
// then held. The floor is the same page with a single note: the first card
// of a session, the frames and the page's own work, whatever the list's
// length. Goal: 1,000 notes in under 150 ms.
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
// Floor and list runs take turns, so both see the same machine.
const sizes = [1, 1000, 10000];
const runs = new Map(sizes.map((notes) => [notes, []]));
for (let i = 0; i < rounds; i += 1) {
  for (const notes of sizes) {
    if (notes > 1000 && i >= 3) continue;
    runs.get(notes).push(await once(notes));
  }
}
const m = (notes, key) => median(runs.get(notes).map((r) => r[key]));
for (const notes of sizes) {
  const label = notes === 1 ? 'floor (1 note)' : `${notes} notes`;
  const ratio = notes === 1 ? '' : `, ${fmt(m(notes, 'scrolled_ms') / m(1, 'scrolled_ms'), 2)}× the floor`;
  const goal = notes === 1000 ? ` (goal: scrolled < 150 ms) ${m(notes, 'scrolled_ms') < 150 ? 'met' : 'MISSED'}` : '';
  console.log(`  ${label.padStart(14)}: rendered ${fmt(m(notes, 'render_ms'))} ms, frame ${fmt(m(notes, 'frame_ms'))} ms, ` +
    `scrolled ${fmt(m(notes, 'scrolled_ms'))} ms, ${m(notes, 'cards')} cards in the document${ratio}${goal}`);
}
