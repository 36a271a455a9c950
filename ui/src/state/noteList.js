// How answers of the note service change the list shown (oldest first). No
// list built here ever holds two notes with one id.

function withoutDuplicates(notes) {
  const seen = new Set()
  return notes.filter((note) => !seen.has(note.id) && (seen.add(note.id), true))
}

// The newest page (`page`, oldest first) replaces the part of `current` it
// covers. Older notes loaded by paging stay in front of it. Notes appended
// after the request went out (ids not in `known`, at the end of `current`)
// stay behind it unless the page has them already.
export function mergeNewest(current, page, known) {
  const inPage = new Set(page.map((note) => note.id))
  const first = page.length > 0 ? current.findIndex((note) => note.id === page[0].id) : -1
  const older = first > 0 ? current.slice(0, first).filter((note) => !inPage.has(note.id)) : []
  let lastKnown = -1
  current.forEach((note, i) => {
    if (known.has(note.id)) lastKnown = i
  })
  const added = current.slice(lastKnown + 1).filter((note) => !inPage.has(note.id))
  return withoutDuplicates([...older, ...page, ...added])
}

// An older page (oldest first) goes in front of what is shown; notes already
// shown are not repeated.
export function prependOlder(current, page) {
  const shown = new Set(current.map((note) => note.id))
  const fresh = page.filter((note) => !shown.has(note.id))
  return fresh.length === 0 ? current : withoutDuplicates([...fresh, ...current])
}

// A published note at the end, unless a reload brought it already.
export function appendNote(current, note) {
  return current.some((shown) => shown.id === note.id) ? current : [...current, note]
}

export function removeNote(current, id) {
  const next = current.filter((note) => note.id !== id)
  return next.length === current.length ? current : next
}
