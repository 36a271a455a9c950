// 1,000 and 10,000 notes into the list in the real web view: quorvi-bench
// answers the profile and the note list itself (QUORVI_BENCH_NOTES) and
// stamps the moment it hands the list's reply over; pages/notes_list.js
// reports the time from that stamp to the list's last card in the document,
// to the next frame, and to the end of the list scrolled into view, how many
// cards the document then held, and when the reply arrived in the page's
// script. Goals: the cards in the document under 30 ms for one note and
// for 1,000, and 1,000 notes scrolled to the end within 250 ms. Only the
// first list of the session is timed (the host stamps that reply alone).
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
  const goals = [];
  if (notes <= 1000) goals.push(`rendered < 30 ms ${m(notes, 'render_ms') < 30 ? 'met' : 'MISSED'}`);
  if (notes === 1000) goals.push(`scrolled <= 250 ms ${m(notes, 'scrolled_ms') <= 250 ? 'met' : 'MISSED'}`);
  // Replies sent as scripts (QUORVI_BENCH_REPLY_AS_SCRIPT) are not parsed in the page.
  const arrival = runs.get(notes).every((r) => r.arrived_ms !== null)
    ? ` (arrived in the page after ${fmt(m(notes, 'arrived_ms'))} ms, cards ${fmt(m(notes, 'arrived_render_ms'))} ms after that)`
    : '';
  console.log(`  ${String(notes).padStart(5)} notes: rendered ${fmt(m(notes, 'render_ms'))} ms${arrival}, frame ${fmt(m(notes, 'frame_ms'))} ms, ` +
    `scrolled ${fmt(m(notes, 'scrolled_ms'))} ms, ${m(notes, 'cards')} cards in the document` +
    ` (runs rendered ${runs.get(notes).map((r) => fmt(r.render_ms, 0)).join(' ')})${goals.length ? '; goals: ' + goals.join(', ') : ''}`);
}
