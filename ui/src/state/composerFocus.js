// Puts the keyboard in the composer from elsewhere: the find field when it
// closes, the host when the application is launched again.
const listeners = new Set()

// `listener` focuses the composer; returns the unsubscribe function.
export function onFocusComposer(listener) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function focusComposer() {
  for (const listener of listeners) listener()
}

// The host's signal that the user launched the application again.
export const ACTIVATE_EVENT = 'quorvi-activate'
