// Finding notes: which loaded notes a typed text matches. Latin letters
// match in either case; other scripts match as typed.

function fold(text) {
  return text.toLowerCase()
}

// The text a search looks for, or '' for none (blank input finds nothing
// and filters nothing).
export function searchTerm(input) {
  return fold(input.trim())
}

// A note's searchable text, folded once per note object: typing another
// letter does not fold a thousand texts again.
const folded = new WeakMap()
function textOf(note) {
  let text = folded.get(note)
  if (text === undefined) {
    text = fold(note?.text?.content ?? '')
    if (note !== null && typeof note === 'object') folded.set(note, text)
  }
  return text
}

// The notes whose text holds `term` (from searchTerm), in their order; all
// of them for no term.
export function filterNotes(notes, term) {
  if (term === '') return notes
  return notes.filter((note) => textOf(note).includes(term))
}

// The count shown beside the field.
export function matchCountText(count) {
  return `${count} 条匹配`
}
