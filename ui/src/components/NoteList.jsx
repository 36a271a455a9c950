// The signed-in user's notes as cards, kept scrolled to the end. Only the
// cards near the view are in the document; spacers stand in for the rest.
import { useEffect, useMemo, useRef } from 'react'
import { useStore } from '../state/store.jsx'
import NoteCard from './NoteCard.jsx'
import { useListWindow } from './useListWindow.js'

const SCROLL_TO_END = { behavior: 'smooth', block: 'start', inline: 'nearest' }
// Scroll anchoring is done by the window itself.
const LIST_STYLE = { overflowAnchor: 'none' }

function Spacer({ height }) {
  return height > 0 ? <div data-spacer="" aria-hidden="true" style={{ height }} /> : null
}

export default function NoteList() {
  const { notes, fetchNotes, setNotes, showDialog } = useStore()
  const listRef = useRef(null)
  const bottomRef = useRef(null)
  const keys = useMemo(() => notes.map((note) => note.id), [notes])
  // After every load, append or delete, the end of the list comes into view.
  const { start, end, before, after } = useListWindow(keys, {
    listRef,
    endRef: bottomRef,
    scrollOptions: SCROLL_TO_END,
  })

  // Load once when the list appears (that is, at every sign-in).
  useEffect(() => {
    fetchNotes(0)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  return (
    <>
      <div className="notes" ref={listRef} style={LIST_STYLE}>
        <Spacer height={before} />
        {notes.slice(start, end).map((note) => (
          <NoteCard key={note.id} note={note} fetchNotes={fetchNotes} setNotes={setNotes} showDialog={showDialog} />
        ))}
        <Spacer height={after} />
      </div>
      <div className="bottom" ref={bottomRef} />
    </>
  )
}
