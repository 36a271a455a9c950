// One note as a card: creation time, text, and a menu to delete it. A card
// renders again only when its own note's content or its menu changes, not
// when the store does or the list is reloaded with the same note.
import { memo, useEffect, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import Card from '@mui/material/Card'
import CardContent from '@mui/material/CardContent'
import CardHeader from '@mui/material/CardHeader'
import IconButton from '@mui/material/IconButton'
import Menu from '@mui/material/Menu'
import MenuItem from '@mui/material/MenuItem'
import MoreVertIcon from '@mui/icons-material/MoreVert'
import { deleteNote } from '../service/client.js'
import { removeNote } from '../state/noteList.js'
import { useDeferredMount } from '../hooks/useDeferredMount.js'
import { MENU_SLOT_PROPS } from './menuTransition.js'
import NoteText from './NoteText.jsx'

// Shared by every card, so none of them builds its own.
const MENU_SX = { mt: '38px' }
const TOP_RIGHT = { vertical: 'top', horizontal: 'right' }
// Where the keyboard goes when `card` is deleted: the next card's menu
// button, or the composer after the last card.
function focusAfter(card) {
  const next = card.nextElementSibling
  const button = next?.classList.contains('item') ? next.querySelector('button[aria-label=settings]') : null
  return button ?? card.closest('.app')?.querySelector('footer textarea:not([aria-hidden])') ?? null
}

function NoteCard({ note, fetchNotes, setNotes, showDialog, onMenu, menuContainer }) {
  const [anchorEl, setAnchorEl] = useState(null)
  // The closed menu (a modal and a portal of its own) costs about as much
  // as the rest of the card: it mounts in a render of its own after the
  // card's, so a list answer shows its cards sooner. That render is a
  // transition, done in slices between frames: mounting the menus of a
  // screenful of cards at once held the page for a fifth of a second, and
  // the scroll to the end with it. A click that comes first mounts the menu
  // open.
  const menuMounted = useDeferredMount()
  const cardRef = useRef(null)
  const menuRef = useRef(null)
  // The list keeps a card with an open menu rendered.
  useEffect(() => {
    if (!anchorEl || !onMenu) return undefined
    onMenu(note.id, true)
    return () => onMenu(note.id, false)
  }, [anchorEl, onMenu, note.id])
  // One delete at a time: a second click while the first is in flight would
  // only be told the note no longer exists.
  const deleting = useRef(false)
  // After sign-out the answer belongs to nobody on screen.
  const mounted = useRef(false)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  const remove = async () => {
    if (deleting.current) return
    deleting.current = true
    let res
    try {
      res = await deleteNote(note.id)
    } finally {
      deleting.current = false
    }
    const { code, message, data } = res ?? {}
    console.log('delete note:', code, message, data)
    if (!mounted.current) return
    if (code !== 0) {
      // The menu stays open behind the dialog so the user can try again.
      showDialog('删除失败：' + (message ?? ''))
      return
    }
    // Gone from the service, so gone from the list now; the card, and its
    // menu with it, goes away. The reload then brings what else changed.
    // Focus that was on the card or its menu (or lost with a click) moves
    // on rather than falling back to the page.
    const focused = document.activeElement
    const hadFocus =
      !focused ||
      focused === document.body ||
      cardRef.current?.contains(focused) ||
      menuRef.current?.contains(focused)
    const next = hadFocus && cardRef.current ? focusAfter(cardRef.current) : null
    flushSync(() => setNotes((list) => removeNote(list, note.id)))
    next?.focus()
    await fetchNotes(0)
  }

  return (
    <Card className="item" ref={cardRef}>
      <CardHeader
        subheader={note.ctime?.text}
        action={
          <>
            <IconButton aria-label="settings" onClick={(event) => setAnchorEl(event.currentTarget)}>
              <MoreVertIcon />
            </IconButton>
            {(menuMounted || anchorEl) && (
              <Menu
                ref={menuRef}
                sx={MENU_SX}
                anchorEl={anchorEl}
                anchorOrigin={TOP_RIGHT}
                transformOrigin={TOP_RIGHT}
                keepMounted
                container={menuContainer}
                disableScrollLock
                slotProps={MENU_SLOT_PROPS}
                open={Boolean(anchorEl)}
                onClose={() => setAnchorEl(null)}
              >
                <MenuItem onClick={remove}>删除</MenuItem>
              </Menu>
            )}
          </>
        }
      />
      <CardContent>
        <NoteText content={note.text?.content} />
      </CardContent>
    </Card>
  )
}

// A reload builds new note objects; what the card shows is what counts.
function sameCard(a, b) {
  return (
    a.note.id === b.note.id &&
    a.note.ctime?.text === b.note.ctime?.text &&
    a.note.text?.content === b.note.text?.content &&
    a.fetchNotes === b.fetchNotes &&
    a.setNotes === b.setNotes &&
    a.onMenu === b.onMenu &&
    a.menuContainer === b.menuContainer &&
    a.showDialog === b.showDialog
  )
}

export default memo(NoteCard, sameCard)
