// The signed-in user's notes as cards, kept scrolled to the end. Only the
// cards near the view are in the document; spacers stand in for the rest.
// While a search is typed, `shown` holds the notes it matches; when it ends,
// the list comes back scrolled where it was.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { useOutbox } from '../state/outboxStore.jsx'
import { useNotes, useStore } from '../state/store.jsx'
import NoteCard from './NoteCard.jsx'
import QueuedNoteCard from './QueuedNoteCard.jsx'
import { useListWindow } from '../hooks/useListWindow.js'

const SCROLL_TO_END = { behavior: 'smooth', block: 'start', inline: 'nearest' }
// Scroll anchoring is done by the window itself.
const LIST_STYLE = { overflowAnchor: 'none' }
// A page of older notes that failed is not asked for again sooner.
const OLDER_RETRY_MS = 3000
// Drawn once while the first list is on its way (after its request has
// left, so the request does not wait for it), laid out but unseen: the
// answer then finds the card's code warm, its styles in place and the
// fonts of its lines ready at their sizes, Latin, digits and the fallback
// for Chinese. The first card of a session took about 13 ms more than the
// ones after it, and laying out its text for the first time 2 to 3 ms more
// again.
const SAMPLE_NOTE = { id: 0, ctime: { text: '2026-01-01 00:00:00' }, text: { content: 'Aa 0 笔记' } }
const UNSEEN = {
  position: 'fixed',
  top: 0,
  left: 0,
  width: '100%',
  visibility: 'hidden',
  pointerEvents: 'none',
}

function Spacer({ height }) {
  return height > 0 ? <div data-spacer="" aria-hidden="true" style={{ height }} /> : null
}

export default function NoteList({ shown, filtered = false }) {
  const { fetchNotes, setNotes, showDialog } = useStore()
  const notes = useNotes()
  const outbox = useOutbox()
  // Notes waiting to be sent come after the service's, in the order written
  // (a search looks through the service's notes only).
  const queued = useMemo(
    () => (filtered ? [] : outbox.entries.map((entry) => ({ id: `outbox:${entry.key}`, queued: entry }))),
    [filtered, outbox.entries],
  )
  const listed = shown ?? notes
  const cards = useMemo(() => (queued.length === 0 ? listed : [...listed, ...queued]), [listed, queued])
  const listRef = useRef(null)
  const bottomRef = useRef(null)
  const keys = useMemo(() => cards.map((note) => note.id), [cards])

  // The service answers a page at a time, newest first: at the top of the
  // list, the page before the oldest note shown is put in front. It stops
  // when a page brings nothing new (an empty page, or a service that
  // ignores lastId); a failed page is tried again on a later scroll.
  const older = useRef({ loading: false, done: false, failedAt: -Infinity })
  const loadOlder = () => {
    const state = older.current
    // A search looks through the notes loaded; it does not page in more.
    if (filtered || state.loading || state.done || notes.length === 0) return
    if (performance.now() - state.failedAt < OLDER_RETRY_MS) return
    state.loading = true
    fetchNotes(notes[0].id).then((added) => {
      state.loading = false
      if (added === 0) state.done = true
      if (added === null) state.failedAt = performance.now()
    })
  }

  // The card whose menu is open stays in the document while the window
  // moves (a publish, a reload), so its menu stays open.
  const [menuOpenFor, setMenuOpenFor] = useState(null)
  const onMenu = useCallback((id, open) => {
    setMenuOpenFor((current) => (open ? id : current === id ? null : current))
  }, [])

  // Card menus open inside the main area, the landmark the cards are in
  // (no scroll lock there: it would take the scroll bar away).
  const menuContainer = useCallback(() => listRef.current?.closest('main') ?? document.body, [])

  // After every load, append or delete, the end of the list comes into view.
  const { parts, after } = useListWindow(keys, {
    listRef,
    endRef: bottomRef,
    scrollOptions: SCROLL_TO_END,
    onTop: loadOlder,
    keep: menuOpenFor,
    aside: filtered,
  })

  // One flat list of children, so a card keeps its identity wherever the
  // window puts it.
  const children = []
  parts.forEach((part, i) => {
    if (part.before > 0) children.push(<Spacer key={`spacer-${i}`} height={part.before} />)
    for (const note of cards.slice(part.start, part.end)) {
      if (note.queued) {
        children.push(
          <QueuedNoteCard
            key={note.id}
            entry={note.queued}
            onRetry={outbox.retry}
            onRemove={outbox.remove}
            menuContainer={menuContainer}
          />,
        )
        continue
      }
      children.push(
        <NoteCard
          key={note.id}
          note={note}
          fetchNotes={fetchNotes}
          setNotes={setNotes}
          showDialog={showDialog}
          onMenu={onMenu}
          menuContainer={menuContainer}
        />,
      )
    }
  })

  // Off, on once the list request has left, off again after that render.
  const [warming, setWarming] = useState(false)
  useEffect(() => {
    if (warming) setWarming(false)
  }, [warming])

  // Load once when the list appears (that is, at every sign-in), as it is
  // put in the document rather than after it has been painted.
  useLayoutEffect(() => {
    fetchNotes(0)
    setWarming(true)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  return (
    <>
      <div className="notes" ref={listRef} style={LIST_STYLE}>
        {children}
        <Spacer height={after} />
      </div>
      <div className="bottom" ref={bottomRef} />
      {warming && notes.length === 0 && (
        <div aria-hidden="true" style={UNSEEN}>
          <NoteCard note={SAMPLE_NOTE} fetchNotes={fetchNotes} setNotes={setNotes} showDialog={showDialog} />
        </div>
      )}
    </>
  )
}
