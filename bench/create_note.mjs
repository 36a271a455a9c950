// A new note's card in the real web view: quorvi-bench answers the list and
// every new note itself (QUORVI_BENCH_NOTES) and stamps each create-note
// reply; pages/create_note.js publishes a dozen notes through the composer
// and reports, for each, the time from the reply to the card in the document
// and to the first frame that has it, and how many frames that took.
// Goal: the card painted within two frames of the answer.
import { fmt, median, programs, recordOf } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_ROUNDS ?? 3);
const notes = 20;

const all = [];
for (let i = 0; i < rounds; i += 1) {
  const record = await recordOf(programs.quorvi, 'create-note',
    { script: 'create_note.js', env: { QUORVI_BENCH_NOTES: String(notes) } });
  all.push(...record.notes);
}
const lost = all.filter((r) => r.frame_ms === null).length;
const shown = all.filter((r) => r.frame_ms !== null);
const frames = shown.map((r) => r.frames);
const worst = Math.max(...frames);
console.log(`create_note: ${all.length} notes published over ${rounds} sessions, ${notes} notes in the list`);
console.log(`  answer → card in the document: median ${fmt(median(shown.map((r) => r.document_ms)))} ms, ` +
  `slowest ${fmt(Math.max(...shown.map((r) => r.document_ms)))} ms`);
console.log(`  answer → first frame with the card: median ${fmt(median(shown.map((r) => r.frame_ms)))} ms, ` +
  `slowest ${fmt(Math.max(...shown.map((r) => r.frame_ms)))} ms`);
console.log(`  frames: median ${median(frames)}, most ${worst}${lost ? `, ${lost} cards never shown` : ''} ` +
  `(goal: at most 2) ${worst <= 2 && lost === 0 ? 'met' : 'MISSED'}`);
