// The signed-in user's outbox for the components: its entries, and what the
// composer, the cards and the sign-out do with it. Without a provider (a
// component rendered on its own) there is no outbox and nothing queues.
import { createContext, useContext, useEffect, useMemo, useRef, useState } from 'react'
import { createNote, getNoteList, onServiceSuccess, toNote } from '../service/client.js'
import { Outbox, baselineOf } from './outbox.js'
import { appendNote } from './noteList.js'
import { isSignedIn, useNotes, useStore } from './store.jsx'

const NO_OUTBOX = {
  available: false,
  entries: [],
  waiting: () => 0,
  snapshot: () => null,
  add: () => false,
  retry: () => {},
  remove: () => {},
  discard: () => {},
}

const OutboxContext = createContext(NO_OUTBOX)

export function OutboxProvider({ children }) {
  const { user, setNotes, fetchNotes, isListLoaded } = useStore()
  const notes = useNotes()
  const notesRef = useRef(notes)
  notesRef.current = notes
  const userId = isSignedIn(user) ? user.id : null
  const [entries, setEntries] = useState([])
  const outboxRef = useRef(null)

  useEffect(() => {
    if (userId === null) {
      setEntries([])
      return undefined
    }
    const outbox = new Outbox({
      userId,
      api: { createNote, getNoteList },
      onChange: setEntries,
      // The card becomes the service's note where it stood: the queued cards
      // come after the notes, so the note appended takes the first one's place.
      onSent: (serviceNote) => setNotes((list) => appendNote(list, toNote(serviceNote))),
      onDrained: () => fetchNotes(0),
    })
    outboxRef.current = outbox
    setEntries(outbox.entries)
    const unsubscribe = onServiceSuccess(() => outbox.kick())
    outbox.start()
    return () => {
      unsubscribe()
      outbox.stop()
      if (outboxRef.current === outbox) outboxRef.current = null
    }
  }, [userId, setNotes, fetchNotes])

  const value = useMemo(
    () => ({
      available: true,
      entries,
      waiting: () => outboxRef.current?.count ?? 0,
      // What the list shows of `content` now, taken before a publish leaves.
      snapshot: (content) => baselineOf(content, { loaded: isListLoaded(), notes: notesRef.current }),
      add: (content, baseline, key) => outboxRef.current?.add(content, baseline, key) ?? false,
      retry: (key) => outboxRef.current?.retry(key),
      remove: (key) => outboxRef.current?.remove(key),
      discard: () => outboxRef.current?.discard(),
    }),
    [entries, isListLoaded],
  )

  return <OutboxContext.Provider value={value}>{children}</OutboxContext.Provider>
}

export function useOutbox() {
  return useContext(OutboxContext)
}
