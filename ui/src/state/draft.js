// The composer's unsent text, one per signed-in user, kept in the web view's
// persistent local storage so that it outlives a crash or a restart.

const PREFIX = 'composer_draft:'

const keyOf = (userId) => PREFIX + String(userId)

// Storage may be unavailable or full: a draft is a convenience, never a
// reason for the composer to fail.
export function loadDraft(userId) {
  try {
    return window.localStorage.getItem(keyOf(userId)) ?? ''
  } catch {
    return ''
  }
}

export function saveDraft(userId, text) {
  try {
    if (text === '') window.localStorage.removeItem(keyOf(userId))
    else window.localStorage.setItem(keyOf(userId), text)
  } catch {
    // kept in the field only
  }
}

export function clearDraft(userId) {
  saveDraft(userId, '')
}
