// The profile of the account signed in last, kept beside its token in the
// web view's persistent local storage: a launch with a valid token shows
// that account's window and its local copy of notes at once, before the
// service answers, and still when it cannot be reached. Signing out forgets
// it.

const KEY = 'last_user'

function isProfile(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    (typeof value.id === 'number' || typeof value.id === 'string') &&
    Boolean(value.id)
  )
}

export function rememberUser(profile) {
  try {
    const { id, nickname, avatar_url: avatarUrl } = profile
    window.localStorage.setItem(KEY, JSON.stringify({ id, nickname, avatar_url: avatarUrl }))
  } catch {
    // the launch then waits for the service, as without a copy
  }
}

// The remembered profile, or null.
export function rememberedUser() {
  try {
    const value = JSON.parse(window.localStorage.getItem(KEY) ?? 'null')
    return isProfile(value) ? value : null
  } catch {
    return null
  }
}

export function forgetUser() {
  try {
    window.localStorage.removeItem(KEY)
  } catch {
    // nothing kept, nothing to forget
  }
}
