// Notes written while the service could not be reached, sent later in the
// order they were written, each exactly once.
//
// Every entry carries the key its publish was sent with (the composer makes
// one when the user presses Enter) and sends it again as the create
// request's Idempotency-Key on every attempt: a service that honours it
// answers a repeated attempt, the publish included, with the note it
// already made. For a service that ignores the key, an entry whose earlier
// attempt may have reached the service (`uncertain`: the request left and
// no answer came back) is first looked for in the newest page: a note with
// the same content and an id that was not listed when the entry was queued
// (`baseline`) is that attempt's note, and the entry counts as sent.
import { loadOutbox, saveOutbox } from './outboxStorage.js'

export const FIRST_DELAY_MS = 3000
export const MAX_DELAY_MS = 60000

const RELAY_FAILURE = -1

// Ids of the notes in `notes` (service notes or page records) whose text is
// `content`.
function idsWithContent(notes, content) {
  return notes.filter((note) => (note.content ?? note.text?.content) === content).map((note) => note.id)
}

// What the list showed when a note was published: `loaded` is false while
// no list has arrived for this account, when nothing can be told apart.
export function baselineOf(content, shown) {
  return shown.loaded ? idsWithContent(shown.notes, content) : null
}

export class Outbox {
  // api: { createNote(content, key), getNoteList(lastId) } resolving to
  // envelopes; onChange(entries) after every change; onSent(serviceNote)
  // when an entry became a note of the service; onDrained() when the last
  // entry that could be sent was sent.
  constructor({
    userId,
    api,
    storage = window.localStorage,
    onChange = () => {},
    onSent = () => {},
    onDrained = () => {},
    setTimer = (run, ms) => setTimeout(run, ms),
    clearTimer = (timer) => clearTimeout(timer),
  }) {
    Object.assign(this, { userId, api, storage, onChange, onSent, onDrained, setTimer, clearTimer })
    this.entries = loadOutbox(userId, storage)
    this.delay = FIRST_DELAY_MS
    this.timer = null
    this.busy = false
    this.kicked = false
    this.stopped = true
  }

  start() {
    this.stopped = false
    this.pump()
  }

  // Nothing is sent after this; an attempt in flight is forgotten (its entry
  // stays uncertain in storage and is looked for at the next start).
  stop() {
    this.stopped = true
    this.cancelTimer()
  }

  // Drops every entry, stored ones included (the user signs out).
  discard() {
    this.stop()
    this.entries = []
    saveOutbox(this.userId, [], this.storage)
    this.onChange(this.entries)
  }

  get count() {
    return this.entries.length
  }

  // Queues `content`, whose publish under `key` failed without an answer (so
  // it may have reached the service): every attempt goes with that key.
  // `baseline`: see baselineOf. Stored before anyone is told; false when
  // storage refused it and nothing was queued.
  add(content, baseline, key) {
    const entry = { key, content, baseline, uncertain: true, error: null }
    if (!this.commit([...this.entries, entry])) return false
    this.pump()
    return true
  }

  // "立即重试": a refused entry becomes sendable again, and the queue goes at once.
  retry(key) {
    this.commit(this.entries.map((entry) => (entry.key === key && entry.error ? { ...entry, error: null } : entry)))
    this.delay = FIRST_DELAY_MS
    this.now()
  }

  remove(key) {
    this.commit(this.entries.filter((entry) => entry.key !== key))
  }

  // Another request to the service succeeded: it can be reached, so a
  // waiting entry goes now rather than at the end of its back-off.
  // A success that arrives while an attempt is in flight is not counted: it
  // may be the outbox's own newest page, and a create that keeps failing
  // must still back off.
  kick() {
    if (this.timer !== null) this.now()
  }

  now() {
    if (this.busy) {
      this.kicked = true
      return
    }
    this.cancelTimer()
    this.pump()
  }

  cancelTimer() {
    if (this.timer === null) return
    this.clearTimer(this.timer)
    this.timer = null
  }

  // Replaces the entries, storing them first; false when storage refused.
  commit(entries) {
    if (!saveOutbox(this.userId, entries, this.storage)) return false
    this.entries = entries
    this.onChange(entries)
    return true
  }

  sendable() {
    return this.entries.filter((entry) => entry.error === null)
  }

  // One step at a time: the newest page when some entry needs it, then the
  // oldest sendable entry; then the next step, or the back-off after a
  // relay failure.
  async pump() {
    if (this.busy || this.stopped || this.timer !== null) return
    if (this.sendable().length === 0) return
    this.busy = true
    this.kicked = false
    let outcome
    try {
      outcome = await this.step()
    } catch (error) {
      console.error('outbox step failed', error)
      outcome = 'failed'
    } finally {
      this.busy = false
    }
    if (this.stopped) return
    if (outcome === 'failed') {
      const wait = this.kicked ? 0 : this.delay
      if (!this.kicked) this.delay = Math.min(this.delay * 2, MAX_DELAY_MS)
      this.kicked = false
      this.timer = this.setTimer(() => {
        this.timer = null
        this.pump()
      }, wait)
      return
    }
    this.delay = FIRST_DELAY_MS
    if (this.sendable().length > 0) this.pump()
    else if (outcome === 'sent') this.onDrained()
  }

  async step() {
    if (this.sendable().some((entry) => entry.uncertain || entry.baseline === null)) {
      const found = await this.reconcile()
      if (found === null) return 'failed'
      if (found > 0) return 'sent'
    }
    const [head] = this.sendable()
    return head ? this.send(head) : 'idle'
  }

  // Looks for every uncertain entry in the newest page at once. Resolves to
  // how many were found there (now sent), or null when the page failed.
  async reconcile() {
    const answer = await this.api.getNoteList(0)
    if (this.stopped) return 0
    if (answer?.code !== 0 || !Array.isArray(answer.data)) return null
    const page = answer.data
    const claimed = new Set()
    const sent = []
    let entries = this.entries.map((entry) => {
      if (entry.error !== null) return entry
      if (entry.baseline === null) {
        // Nothing was listed when it was queued: what is there now stands
        // in for it, and the entry is sent under its key (a note the lost
        // attempt made cannot be told from an older equal one: a duplicate
        // is possible only if it landed and the service ignores the key).
        return { ...entry, baseline: idsWithContent(page, entry.content), uncertain: false }
      }
      if (!entry.uncertain) return entry
      const note = page.find(
        (candidate) =>
          candidate.content === entry.content && !entry.baseline.includes(candidate.id) && !claimed.has(candidate.id),
      )
      if (!note) return { ...entry, uncertain: false }
      claimed.add(note.id)
      sent.push({ entry, note })
      return null
    })
    entries = entries.filter(Boolean).map((entry) => {
      const more = sent.filter(({ note }) => note.content === entry.content).map(({ note }) => note.id)
      return more.length === 0 ? entry : { ...entry, baseline: [...(entry.baseline ?? []), ...more] }
    })
    // Stored even if storage refuses: what the page showed stays true.
    saveOutbox(this.userId, entries, this.storage)
    for (const { note } of sent) this.onSent(note)
    this.entries = entries
    this.onChange(entries)
    return sent.length
  }

  async send(entry) {
    // Marked before the request leaves: a window closed during the attempt
    // leaves it looked for at the next start.
    if (!entry.uncertain) this.commit(this.entries.map((e) => (e.key === entry.key ? { ...e, uncertain: true } : e)))
    const answer = await this.api.createNote(entry.content, entry.key)
    if (this.stopped) return 'idle'
    const { code, message, data } = answer ?? {}
    if (code === 0 && data && data.id !== undefined) {
      this.markSent(entry.key, data)
      return 'sent'
    }
    if (code === RELAY_FAILURE || typeof code !== 'number') return 'failed'
    // The service said no: nothing was made, and sending it again would be
    // refused again until something changes.
    this.commit(
      this.entries.map((e) =>
        e.key === entry.key ? { ...e, uncertain: false, error: typeof message === 'string' ? message : '' } : e,
      ),
    )
    return 'refused'
  }

  markSent(key, note) {
    const entries = this.entries
      .filter((entry) => entry.key !== key)
      .map((entry) =>
        entry.content === note.content && entry.baseline !== null
          ? { ...entry, baseline: [...entry.baseline, note.id] }
          : entry,
      )
    saveOutbox(this.userId, entries, this.storage)
    this.onSent(note)
    this.entries = entries
    this.onChange(entries)
  }
}
