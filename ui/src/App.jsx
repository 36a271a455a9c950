// The root: the alert dialog, then the window's column with the header bar
// and either the login panel (signed out) or the notes and the composer.
import AlertDialog from './components/AlertDialog.jsx'
import Composer from './components/Composer.jsx'
import HeaderBar from './components/HeaderBar.jsx'
import LoginPanel from './components/LoginPanel.jsx'
import NoteList from './components/NoteList.jsx'
import { isSignedIn, useStore } from './state/store.jsx'

export default function App() {
  const { user } = useStore()

  return (
    <>
      <AlertDialog />
      <div className="app">
        {/* First child in both layouts, so it is never re-created. */}
        <header>
          <HeaderBar />
        </header>
        {isSignedIn(user) ? (
          <>
            <main>
              <NoteList />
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
