// The signed-in user's notes as cards, kept scrolled to the end.
import { useEffect, useRef } from 'react'
import { useStore } from '../state/store.jsx'
import NoteCard from './NoteCard.jsx'

const SCROLL_TO_END = { behavior: 'smooth', block: 'start', inline: 'nearest' }

export default function NoteList() {
  const { notes, fetchNotes } = useStore()
  const bottomRef = useRef(null)

  // Load once when the list appears (that is, at every sign-in).
  useEffect(() => {
    fetchNotes(0)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  // After every load, append or delete, bring the end of the list into view.
  useEffect(() => {
    const bottom = bottomRef.current
    // Not every DOM implements scrollIntoView (jsdom doesn't).
    if (typeof bottom?.scrollIntoView === 'function') bottom.scrollIntoView(SCROLL_TO_END)
  }, [notes])

  return (
    <>
      <div className="notes">
        {notes.map((note) => (
          <NoteCard key={note.id} note={note} />
        ))}
      </div>
      <div className="bottom" ref={bottomRef} />
    </>
  )
}
