// The signed-in account's local copy of notes for the components: every
// note known (the copy with what the window has on screen), whether the
// copy is still being filled with older notes, whether the service is out
// of reach, and the sign-out's discard. The copy is restored when an
// account opens, filled in the background, and kept current by what the
// window shows and by the publishes and deletes the service accepts.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react'
import { getNoteList, onNoteWrite, onServiceFailure, onServiceSuccess, toNote, whenNoWrites } from '../service/client.js'
import { CopyFill } from './copyFill.js'
import { NoteCopy, deleteCopy, recordOf } from './noteCopy.js'
import { isSignedIn, useNotes, useStore } from './store.jsx'

const NO_NOTES = []
const EMPTY = { userId: null, byId: new Map(), filling: false, version: 0 }

const NoteCopyContext = createContext({
  userId: null,
  notes: NO_NOTES,
  filling: false,
  offline: false,
  discard: async () => {},
})

// What the session of one account holds: its copy (once open), the fill
// running over it, and notes met before the copy was open.
class Session {
  constructor(userId) {
    this.userId = userId
    this.copy = null
    this.fill = null
    this.ended = false
    // Until the copy is open; null once there is none to be had.
    this.pending = new Map()
    this.gone = new Set()
  }

  put(records) {
    if (this.fill) this.fill.saw(records.map((record) => record.id))
    if (this.copy) this.copy.put(records)
    else if (this.pending) records.forEach((record) => this.pending.set(record.id, record))
  }

  remove(ids) {
    if (this.fill) this.fill.deleted(ids)
    if (this.copy) this.copy.remove(ids)
    ids.forEach((id) => {
      this.pending?.delete(id)
      this.gone.add(id)
    })
  }

  end() {
    this.ended = true
    this.fill?.stop()
    this.copy?.close()
  }
}

export function NoteCopyProvider({ children }) {
  const { user, showCopy } = useStore()
  const listed = useNotes()
  const userId = isSignedIn(user) ? user.id : null
  const [state, setState] = useState(EMPTY)
  const [offline, setOffline] = useState(false)
  const session = useRef(null)

  // The notes known for the session's account change: a new state object,
  // so that what shows them renders again.
  const changed = useCallback((s, change) => {
    setState((current) => {
      if (current.userId !== s.userId || s.ended) return current
      change(current.byId)
      return { ...current, version: current.version + 1 }
    })
  }, [])

  useEffect(() => {
    if (userId === null) {
      setState(EMPTY)
      setOffline(false)
      return undefined
    }
    const s = new Session(userId)
    session.current = s
    setState({ userId, byId: new Map(), filling: true, version: 0 })
    ;(async () => {
      const { copy, records, complete } = await NoteCopy.open(userId)
      if (s.ended) {
        copy?.close()
        return
      }
      const notes = records.filter((record) => !s.gone.has(record.id)).map(toNote)
      showCopy(userId, notes)
      setState((current) => {
        if (current.userId !== userId) return current
        const byId = new Map(notes.map((note) => [note.id, note]))
        for (const [id, note] of current.byId) byId.set(id, note)
        // Without a copy nothing fills, and a search covers what is shown.
        return { userId, byId, filling: copy !== null && !complete, version: current.version + 1 }
      })
      const pending = [...s.pending.values()]
      s.pending = null
      if (!copy) return
      s.copy = copy
      copy.remove([...s.gone])
      copy.put(pending)
      s.fill = new CopyFill({
        api: { getNoteList, whenNoWrites },
        copy,
        onPage: (fresh) =>
          changed(s, (byId) => {
            for (const record of fresh) byId.set(record.id, toNote(record))
          }),
        onDone: (dropped) => {
          changed(s, (byId) => dropped.forEach((id) => byId.delete(id)))
          setState((current) => (current.userId === userId ? { ...current, filling: false } : current))
        },
      })
      for (const id of s.gone) s.fill.deleted([id])
      s.fill.run()
    })()
    const unsubscribe = [
      onNoteWrite(({ created, deleted }) => {
        if (s.ended) return
        if (created) {
          s.put([recordOf(toNote(created))])
          changed(s, (byId) => byId.set(created.id, toNote(created)))
        }
        if (deleted !== undefined) {
          s.remove([deleted])
          changed(s, (byId) => byId.delete(deleted))
        }
      }),
      onServiceFailure(() => setOffline(true)),
      onServiceSuccess(() => setOffline(false)),
    ]
    return () => {
      unsubscribe.forEach((stop) => stop())
      s.end()
      if (session.current === s) session.current = null
    }
  }, [userId, showCopy, changed])

  // What the list shows goes into the copy: the pages the window loads,
  // the notes it publishes.
  const known = useRef({ userId: null, notes: NO_NOTES })
  useEffect(() => {
    const s = session.current
    if (!s || s.userId !== userId || known.current.notes === listed) return
    const before = known.current.userId === userId ? new Set(known.current.notes.map((note) => note.id)) : new Set()
    known.current = { userId, notes: listed }
    const fresh = listed.filter((note) => !before.has(note.id) && typeof note.text?.content === 'string')
    if (fresh.length === 0) return
    const unknown = fresh.filter((note) => state.byId.get(note.id)?.text?.content !== note.text.content)
    if (unknown.length === 0) return
    s.put(unknown.map(recordOf))
    changed(s, (byId) => unknown.forEach((note) => byId.set(note.id, note)))
  }, [listed, userId, state.byId, changed])

  const discard = useCallback(async (id) => {
    session.current?.end()
    await deleteCopy(id)
  }, [])

  // Every note known for the account now: those of the copy the list does
  // not show (older ones, oldest first), then the list's own in its order;
  // nothing of another account, even in the render that switches.
  const current = state.userId === userId ? state : EMPTY
  const notes = useMemo(() => {
    if (current.userId === null) return NO_NOTES
    const shown = new Set(listed.map((note) => note.id))
    const rest = [...current.byId.values()].filter((note) => !shown.has(note.id)).sort((a, b) => a.id - b.id)
    return rest.length === 0 ? listed : [...rest, ...listed]
    // version stands for changes inside byId
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current.byId, current.version, current.userId, listed])

  const value = useMemo(
    () => ({ userId, notes, filling: current.filling, offline: userId !== null && offline, discard }),
    [userId, notes, current.filling, offline, discard],
  )
  return <NoteCopyContext.Provider value={value}>{children}</NoteCopyContext.Provider>
}

export function useNoteCopy() {
  return useContext(NoteCopyContext)
}
