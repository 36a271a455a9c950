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
// A search that matches every note gives back `notes` itself, so the list
// has nothing to redo.
export function filterNotes(notes, term) {
  if (term === '') return notes
  const found = notes.filter((note) => textOf(note).includes(term))
  return found.length === notes.length ? notes : found
}

// The count shown beside the field.
export function matchCountText(count) {
  return `${count} 条匹配`
}
