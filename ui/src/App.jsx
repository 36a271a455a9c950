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
import OfflineNotice from './components/OfflineNotice.jsx'
import SignInNotice from './components/SignInNotice.jsx'
import { LINK_FAILED_EVENT, linkFailureText } from './host/links.js'
import { ACTIVATE_EVENT, focusComposer } from './state/composerFocus.js'
import { FindContext, fillingText } from './state/find.js'
import { useNoteCopy } from './state/noteCopyStore.jsx'
import { matchNotes, queryWords } from './state/noteMatch.js'
import { isSignedIn, useNotes, useStore } from './state/store.jsx'

// preset: text put in the field from outside (a #tag activated), with a
// number telling one such request from the next.
const CLOSED = { open: false, query: '', request: 0, preset: null }
const NO_WORDS = []

function isFindKey(event) {
  const modifier = event.ctrlKey || event.metaKey
  return modifier && !event.altKey && !event.shiftKey && event.key?.toLowerCase() === 'f'
}

export default function App() {
  const { user, showDialog } = useStore()
  const notes = useNotes()
  const copy = useNoteCopy()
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
  // A #tag activated: the field opens (or stays) with the tag in it.
  const onTag = useCallback((tag) => {
    setFind((current) => ({
      open: true,
      query: tag,
      request: current.request + 1,
      preset: { text: tag, id: current.request + 1 },
    }))
  }, [])

  // A search looks through every note of the account: the local copy's
  // and the list's.
  const words = useMemo(() => (find.open ? queryWords(find.query) : NO_WORDS), [find.open, find.query])
  const searched = copy.userId === null ? notes : copy.notes
  const shown = useMemo(() => (words.length === 0 ? notes : matchNotes(searched, words)), [notes, searched, words])
  const finding = words.length > 0
  const found = useMemo(() => ({ words, onTag: signedIn ? onTag : null }), [words, onTag, signedIn])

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
                count={finding ? shown.length : null}
                progress={finding && copy.filling ? fillingText(searched.length) : ''}
                focusRequest={find.request}
                preset={find.preset}
              />
            )}
            <main>
              <OfflineNotice offline={copy.offline} />
              <FindContext.Provider value={found}>
                <NoteList shown={shown} filtered={finding} />
              </FindContext.Provider>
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
