// The root: the alert dialog and the sign-in notice, then the window's
// column with the header bar and either the login panel (signed out) or the
// notes and the composer.
// Signed in, Ctrl+F opens the find field above the notes.
import { useCallback, useEffect, useMemo, useState } from 'react'
import AlertDialog from './components/AlertDialog.jsx'
import Composer from './components/Composer.jsx'
import FindBar from './components/FindBar.jsx'
import HeaderBar from './components/HeaderBar.jsx'
import LoginPanel from './components/LoginPanel.jsx'
import NoteList from './components/NoteList.jsx'
import SignInNotice from './components/SignInNotice.jsx'
import { LINK_FAILED_EVENT, linkFailureText } from './host/links.js'
import { ACTIVATE_EVENT, focusComposer } from './state/composerFocus.js'
import { filterNotes, searchTerm } from './state/find.js'
import { isSignedIn, useNotes, useStore } from './state/store.jsx'

const CLOSED = { open: false, query: '', request: 0 }

function isFindKey(event) {
  const modifier = event.ctrlKey || event.metaKey
  return modifier && !event.altKey && !event.shiftKey && event.key?.toLowerCase() === 'f'
}

export default function App() {
  const { user, showDialog } = useStore()
  const notes = useNotes()
  const signedIn = isSignedIn(user)
  const [find, setFind] = useState(CLOSED)

  // Launching the application again brings the keyboard back to the composer.
  useEffect(() => {
    window.addEventListener(ACTIVATE_EVENT, focusComposer)
    return () => window.removeEventListener(ACTIVATE_EVENT, focusComposer)
  }, [])

  // A link that did not open says why in the alert dialog.
  useEffect(() => {
    const onLinkFailed = (event) => showDialog(linkFailureText(event))
    window.addEventListener(LINK_FAILED_EVENT, onLinkFailed)
    return () => window.removeEventListener(LINK_FAILED_EVENT, onLinkFailed)
  }, [showDialog])

  useEffect(() => {
    if (!signedIn) {
      setFind(CLOSED)
      return undefined
    }
    const onKeyDown = (event) => {
      if (!isFindKey(event) || event.defaultPrevented) return
      event.preventDefault()
      setFind((current) => ({ ...current, open: true, request: current.request + 1 }))
    }
    window.addEventListener('keydown', onKeyDown)
    return () => window.removeEventListener('keydown', onKeyDown)
  }, [signedIn])

  const onQuery = useCallback((query) => setFind((current) => ({ ...current, query })), [])
  const closeFind = useCallback(() => {
    setFind(CLOSED)
    focusComposer()
  }, [])

  const term = find.open ? searchTerm(find.query) : ''
  const shown = useMemo(() => filterNotes(notes, term), [notes, term])

  return (
    <>
      <AlertDialog />
      {/* Outside the column: it outlives the switch from the login panel. */}
      <SignInNotice />
      <div className={find.open && signedIn ? 'app finding' : 'app'}>
        {/* First child in both layouts, so it is never re-created. */}
        <header>
          <HeaderBar />
        </header>
        {signedIn ? (
          <>
            {find.open && (
              <FindBar
                onQuery={onQuery}
                onClose={closeFind}
                count={term === '' ? null : shown.length}
                focusRequest={find.request}
              />
            )}
            <main>
              <NoteList shown={shown} filtered={term !== ''} />
            </main>
            <footer>
              <Composer />
            </footer>
          </>
        ) : (
          <main>
            <LoginPanel />
          </main>
        )}
      </div>
    </>
  )
}
