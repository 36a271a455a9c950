// "已登录为 <nickname>" for a few seconds after a QR sign-in: whoever
// approved the code chose the account, and the window says whose it is.
// Screen readers hear it from a polite live region that is always on the
// page (one that appears together with its text is not reliably read out);
// the snackbar is the same words for the eye, hidden from them so they are
// not read twice.
import Snackbar from '@mui/material/Snackbar'
import { useStore } from '../state/store.jsx'
import { VISUALLY_HIDDEN } from './visuallyHidden.js'

const SHOWN_MS = 5000

export function signedInText(nickname) {
  return `已登录为 ${nickname}`
}

export default function SignInNotice() {
  const { signInNotice, hideSignInNotice } = useStore()
  const open = Boolean(signInNotice?.open)
  const text = signInNotice ? signedInText(signInNotice.nickname) : ''
  return (
    <>
      <div aria-live="polite" aria-atomic="true" className="sign-in-notice" style={VISUALLY_HIDDEN}>
        {open ? text : ''}
      </div>
      <Snackbar
        // A new sign-in starts its own few seconds.
        key={signInNotice?.id}
        open={open}
        autoHideDuration={SHOWN_MS}
        onClose={(_event, reason) => reason !== 'clickaway' && hideSignInNotice()}
        message={text}
        aria-hidden
        // Not an alert: nothing went wrong, and the live region above speaks.
        slotProps={{ content: { role: 'presentation' } }}
      />
    </>
  )
}
