// The page's one shared state: the alert dialog, the signed-in user, the
// notice saying whose account a sign-in opened and the note list, with the
// operations that load them from the note service.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { getNoteList, getUserProfile, toNotes } from '../service/client.js'
import { loadToken } from '../service/token.js'
import { forgetUser, rememberUser, rememberedUser } from './lastUser.js'
import { mergeNewest, prependOlder } from './noteList.js'

// Shown for a profile whose avatar is the empty text (served from public/).
export const DEFAULT_AVATAR = '/logo.png'

const StoreContext = createContext(null)
// The notes apart from the rest: a list answer re-renders what shows notes,
// not the header and the composer.
const NotesContext = createContext(null)

// A user counts as signed in exactly when the profile has a truthy `id`.
export function isSignedIn(user) {
  return Boolean(user && user.id)
}

// The relay's own failure: the service was not reached.
const UNREACHED = -1

// The account a launch opens before the service answers: the one signed in
// last, while its token is valid.
function launchUser() {
  return loadToken() ? (rememberedUser() ?? {}) : {}
}

// Loads the profile; resolves to whether it was stored and the answer's
// code (a refusal has a code of the service's own). A profile with an id is
// stored unless `current()` says the account changed while the answer was
// on its way; anything else changes nothing (it neither signs the user out
// nor shows a message), except that `refused()` is told of a refusal.
// `stored` is told the profile in the same update.
async function loadProfile(setUser, current, stored, refused) {
  const answer = await getUserProfile()
  console.log('check login', answer?.code, answer?.message, answer?.data)
  const code = typeof answer?.code === 'number' ? answer.code : undefined
  let profile = answer?.data
  if (!profile || !profile.id || !current()) {
    if (current() && code !== undefined && code !== 0 && code !== UNREACHED) refused()
    return { signedIn: false, code }
  }
  if (profile.avatar_url === '') profile = { ...profile, avatar_url: DEFAULT_AVATAR }
  // Drawn in the answer's task, as a list answer is: the signed-in window
  // (and the list request it sends) need not wait for a scheduler hop.
  flushSync(() => {
    setUser(profile)
    stored(profile)
  })
  return { signedIn: true, code }
}

// A sign-in notice no longer shown; its text stays for the snackbar's exit.
function closedNotice(notice) {
  return notice?.open ? { ...notice, open: false } : notice
}

// One list answer as notes, shown oldest first (the service sends the
// newest first); null for anything but a good list.
async function loadPage(lastId) {
  const answer = await getNoteList(lastId)
  console.log('fetch notes:', lastId, answer?.code, answer?.message, answer?.data)
  if (answer?.code !== 0 || !Array.isArray(answer.data)) return null
  try {
    return toNotes(answer.data).reverse()
  } catch {
    return null // an element that is not a service note
  }
}

export function StoreProvider({ children }) {
  const [isDialogOpen, setIsDialogOpen] = useState(false)
  const [dialogText, setDialogText] = useState('')
  // A second action beside "知道了": { label, run }, or null.
  const [dialogAction, setDialogAction] = useState(null)
  const [user, storeUser] = useState(launchUser)
  // Whose account a QR sign-in opened ({ id, nickname, open }), or null: a
  // code may have been approved from another phone, so the window says it.
  // Kept after it closes, so the snackbar keeps its text while it fades.
  const [signInNotice, setSignInNotice] = useState(null)
  const noticeCount = useRef(0)
  const [notes, setNotes] = useState([])
  const notesRef = useRef(notes)
  notesRef.current = notes
  // Bumped whenever the signed-in account changes: answers to requests made
  // for another account are dropped.
  const account = useRef(null)
  if (account.current === null) account.current = { id: isSignedIn(user) ? user.id : null, generation: 0 }
  // Only the answer to the newest reload of the list counts.
  const newestReload = useRef(0)
  // Whether a newest page has arrived for the account signed in now: until
  // then an empty list tells nothing about the account's notes.
  const listLoaded = useRef(false)
  // Notes shown from the local copy: a newest page replaces those it covers,
  // though they came after its request left.
  const restored = useRef(new Set())
  const isListLoaded = useCallback(() => listLoaded.current, [])

  const showDialog = useCallback((text, action = null) => {
    setDialogText(text)
    setDialogAction(action)
    setIsDialogOpen(true)
  }, [])

  const hideDialog = useCallback(() => {
    setIsDialogOpen(false)
    setDialogText('')
    setDialogAction(null)
  }, [])

  // Another account (or none) shows nothing of the one before, not even for
  // a frame: the notes go in the same update as the user.
  const setUser = useCallback((profile) => {
    const id = isSignedIn(profile) ? profile.id : null
    if (id !== account.current.id) {
      account.current = { id, generation: account.current.generation + 1 }
      newestReload.current += 1
      listLoaded.current = false
      restored.current = new Set()
      setNotes([])
      // Not said of an account the window has left.
      setSignInNotice(closedNotice)
    }
    if (id === null) forgetUser()
    else rememberUser(profile)
    storeUser(profile)
  }, [])

  const hideSignInNotice = useCallback(() => {
    setSignInNotice(closedNotice)
  }, [])

  // Loads the profile. With `announce` (an interactive sign-in, not the
  // token a launch restores) the account it opens is said by name. With
  // `restored` (the launch's check of the account it opened from memory) a
  // refusal closes that account's window: its session is over.
  const checkLogin = useCallback(async ({ announce = false, restored = false } = {}) => {
    const generation = account.current.generation
    const stored = (profile) => {
      if (!announce) return
      noticeCount.current += 1
      setSignInNotice({ id: noticeCount.current, nickname: String(profile.nickname ?? ''), open: true })
    }
    const refused = () => {
      if (restored && account.current.id !== null) setUser({})
    }
    try {
      return await loadProfile(setUser, () => account.current.generation === generation, stored, refused)
    } catch (error) {
      console.error('check login failed', error)
      return { signedIn: false, code: undefined }
    }
  }, [setUser])

  // lastId 0 reloads the newest page; another id loads the page of notes
  // older than it and puts them in front. Resolves to the number of notes
  // the answer added, or null when it was a failure or came too late.
  const fetchNotes = useCallback(async (lastId) => {
    const generation = account.current.generation
    const older = lastId !== 0
    // A page of older notes replaces nothing, so it is no reload.
    const reload = older ? null : ++newestReload.current
    const known = new Set(notesRef.current.map((note) => note.id))
    try {
      const page = await loadPage(lastId)
      if (page === null || account.current.generation !== generation) return null
      if (older) {
        const shown = new Set(notesRef.current.map((note) => note.id))
        setNotes((current) => prependOlder(current, page))
        return page.filter((note) => !shown.has(note.id)).length
      }
      if (reload !== newestReload.current) return null
      // Drawn in the task that brought the answer: a scheduled render waits
      // for a message-port hop first, which took up to a quarter of a second
      // on a busy machine.
      for (const id of restored.current) known.add(id)
      flushSync(() => setNotes((current) => mergeNewest(current, page, known)))
      listLoaded.current = true
      return page.length
    } catch (error) {
      console.error('fetch notes failed', error)
      return null
    }
  }, [])

  // Once per store: StrictMode's second effect run must not ask again. A
  // layout effect, so the profile request leaves with the first render
  // instead of after it has been painted.
  const checkedAtStart = useRef(false)
  useLayoutEffect(() => {
    if (checkedAtStart.current) return
    checkedAtStart.current = true
    checkLogin({ restored: account.current.id !== null })
  }, [checkLogin])

  // The local copy of `id`'s notes, shown while no list has come from the
  // service for that account (and never for another one).
  const showCopy = useCallback((id, copied) => {
    if (account.current.id !== id || listLoaded.current || copied.length === 0) return false
    for (const note of copied) restored.current.add(note.id)
    setNotes((current) => prependOlder(current, copied))
    return true
  }, [])

  const value = useMemo(
    () => ({
      isDialogOpen,
      dialogText,
      dialogAction,
      showDialog,
      hideDialog,
      user,
      setUser,
      signInNotice,
      hideSignInNotice,
      checkLogin,
      setNotes,
      fetchNotes,
      isListLoaded,
      showCopy,
    }),
    [
      isDialogOpen,
      dialogText,
      dialogAction,
      showDialog,
      hideDialog,
      user,
      setUser,
      signInNotice,
      hideSignInNotice,
      checkLogin,
      fetchNotes,
      isListLoaded,
      showCopy,
    ],
  )

  return (
    <StoreContext.Provider value={value}>
      <NotesContext.Provider value={notes}>{children}</NotesContext.Provider>
    </StoreContext.Provider>
  )
}

// Everything but the notes: the dialog, the user and the operations.
export function useStore() {
  return useContext(StoreContext)
}

// The signed-in user's notes, oldest first.
export function useNotes() {
  return useContext(NotesContext)
}
