// The page's one shared state: the alert dialog, the signed-in user and the
// note list, with the operations that load them from the note service.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react'
import { getNoteList, getUserProfile, toNotes } from '../service/client.js'

// Shown for a profile whose avatar is the empty text (served from public/).
export const DEFAULT_AVATAR = '/logo.png'

export const StoreContext = createContext(null)

// A user counts as signed in exactly when the profile has a truthy `id`.
export function isSignedIn(user) {
  return Boolean(user && user.id)
}

// Loads the profile; a failed check changes nothing (it neither signs the
// user out nor shows a message).
async function loadProfile(setUser) {
  const answer = await getUserProfile()
  console.log('check login', answer?.code, answer?.message, answer?.data)
  let profile = answer?.data
  if (!profile || !profile.id) return
  if (profile.avatar_url === '') profile = { ...profile, avatar_url: DEFAULT_AVATAR }
  setUser(profile)
}

// Reloads the whole list, shown newest first (the service sends it oldest
// first). Anything but a good list leaves the current notes in place.
async function loadNotes(lastId, setNotes) {
  const answer = await getNoteList(lastId)
  console.log('fetch notes:', lastId, answer?.code, answer?.message, answer?.data)
  if (answer?.code !== 0 || !Array.isArray(answer.data)) return
  let notes
  try {
    notes = toNotes(answer.data).reverse()
  } catch {
    return // an element that is not a service note
  }
  setNotes(notes)
}

export function StoreProvider({ children }) {
  const [isDialogOpen, setIsDialogOpen] = useState(false)
  const [dialogText, setDialogText] = useState('')
  const [user, setUser] = useState({})
  const [notes, setNotes] = useState([])

  const showDialog = useCallback((text) => {
    setDialogText(text)
    setIsDialogOpen(true)
  }, [])

  const hideDialog = useCallback(() => {
    setIsDialogOpen(false)
    setDialogText('')
  }, [])

  const checkLogin = useCallback(async () => {
    try {
      await loadProfile(setUser)
    } catch (error) {
      console.error('check login failed', error)
    }
  }, [])

  const fetchNotes = useCallback(async (lastId) => {
    try {
      await loadNotes(lastId, setNotes)
    } catch (error) {
      console.error('fetch notes failed', error)
    }
  }, [])

  // Once per store: StrictMode's second effect run must not ask again.
  const checkedAtStart = useRef(false)
  useEffect(() => {
    if (checkedAtStart.current) return
    checkedAtStart.current = true
    checkLogin()
  }, [checkLogin])

  const value = useMemo(
    () => ({
      isDialogOpen,
      dialogText,
      showDialog,
      hideDialog,
      user,
      setUser,
      checkLogin,
      notes,
      setNotes,
      fetchNotes,
    }),
    [isDialogOpen, dialogText, showDialog, hideDialog, user, checkLogin, notes, fetchNotes],
  )

  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>
}

export function useStore() {
  return useContext(StoreContext)
}
