// The outbox of one user in the web view's persistent local storage
// (`outbox:<user id>`), so that queued notes outlive closing, a crash and a
// restart.

const keyOf = (userId) => 'outbox:' + String(userId)

function isEntry(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof value.key === 'string' &&
    value.key !== '' &&
    typeof value.content === 'string' &&
    (value.baseline === null || (Array.isArray(value.baseline) && value.baseline.every(Number.isFinite))) &&
    typeof value.uncertain === 'boolean' &&
    (value.error === null || typeof value.error === 'string')
  )
}

// The entries kept for `userId`, oldest first; a damaged record is skipped
// rather than taking the others with it.
export function loadOutbox(userId, storage = window.localStorage) {
  let parsed
  try {
    parsed = JSON.parse(storage.getItem(keyOf(userId)) ?? '[]')
  } catch {
    return []
  }
  return Array.isArray(parsed) ? parsed.filter(isEntry) : []
}

// False when storage refused the write (full or unavailable): the caller
// must then not treat the entries as kept.
export function saveOutbox(userId, entries, storage = window.localStorage) {
  try {
    if (entries.length === 0) storage.removeItem(keyOf(userId))
    else storage.setItem(keyOf(userId), JSON.stringify(entries))
    return true
  } catch {
    return false
  }
}

export function clearOutbox(userId, storage = window.localStorage) {
  saveOutbox(userId, [], storage)
}
