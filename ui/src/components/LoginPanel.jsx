// Login panel: shows the service's QR code and polls its ticket until the
// service hands out a token. A code that can no longer sign anyone in is
// replaced by a new one, so the panel never ends up with nothing to scan.
// Each code is asked for with a fresh verifier that only this panel knows
// and that goes with every check of its ticket: the code alone, seen by
// someone else, does not sign them in.
import { useEffect, useRef, useState } from 'react'
import { checkLoginTicket, getLoginQrcode } from '../service/client.js'
import { newLoginVerifier } from '../service/loginVerifier.js'
import { saveToken } from '../service/token.js'
import { useStore } from '../state/store.jsx'

export const POLL_INTERVAL_MS = 3000
// Tokens are dropped five minutes before the service's own expiry.
const EXPIRY_MARGIN_S = 300

// The check answer as it may be logged: never with the bearer token.
function withoutToken(data) {
  if (data === null || typeof data !== 'object' || !('token' in data)) return data
  const { token: _token, ...rest } = data
  return rest
}

// Failed requests are tried again after 3 s, then twice as long each time
// up to 30 s: a service that is down sees no storm.
export const RETRY_FIRST_MS = 3000
export const RETRY_MAX_MS = 30000

export function retryDelay(failures) {
  return Math.min(RETRY_FIRST_MS * 2 ** failures, RETRY_MAX_MS)
}

// A code of the service's own (ticket expired, used or unknown; token
// refused). The client's -1 and answers that are no envelope are failures
// on the way, tried again.
function refused(code) {
  return typeof code === 'number' && code !== 0 && code !== -1
}

// The ticket's expiry, if the clock here agrees it lies ahead; a clock that
// runs ahead of the service's must not throw every code away at once.
function expiryOf(data) {
  const expiresAt = data.expires_at
  return typeof expiresAt === 'number' && expiresAt > Date.now() / 1000 ? expiresAt : null
}

const NO_QRCODE = { url: '', ticket: '', verifier: '', expiresAt: null }

export default function LoginPanel() {
  const { checkLogin } = useStore()
  const [qrcode, setQrcode] = useState(NO_QRCODE)
  // Each new value asks the service for a new QR code.
  const [round, setRound] = useState(0)
  // The ticket being polled; '' while none is (asking for a code, or a token
  // came and the profile is being loaded).
  const ticketRef = useRef('')
  const qrFailures = useRef(0)
  const mounted = useRef(true)
  const timers = useRef(new Set())

  useEffect(() => {
    mounted.current = true
    const pending = timers.current
    return () => {
      mounted.current = false
      for (const timer of pending) clearTimeout(timer)
      pending.clear()
    }
  }, [])

  // A wait that never ends once the panel is gone.
  const wait = (ms) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => {
        timers.current.delete(timer)
        resolve()
      }, ms)
      timers.current.add(timer)
    })

  useEffect(() => {
    let cancelled = false
    let retry
    const verifier = newLoginVerifier()
    getLoginQrcode(verifier).then((res) => {
      const { code, message, data } = res ?? {}
      console.log('get login qrcode:', code, message, data)
      if (cancelled) return
      if (data?.ticket) {
        qrFailures.current = 0
        ticketRef.current = data.ticket
        setQrcode({ url: data.qrcode_url, ticket: data.ticket, verifier, expiresAt: expiryOf(data) })
        return
      }
      // No code to show: none at all rather than a dead one.
      setQrcode(NO_QRCODE)
      retry = setTimeout(() => setRound((n) => n + 1), retryDelay(qrFailures.current))
      qrFailures.current += 1
    })
    return () => {
      cancelled = true
      clearTimeout(retry)
    }
  }, [round])

  // Stops polling `ticket` (if it is still the one polled) and asks for a
  // new code; the old one stays on screen until the new one arrives.
  const renew = (ticket) => {
    if (ticketRef.current !== ticket) return
    ticketRef.current = ''
    setQrcode((current) => ({ ...current, ticket: '', verifier: '' }))
    setRound((n) => n + 1)
  }

  // The timer reads the store's latest checkLogin through a ref, so a store
  // re-render does not restart it.
  const checkLoginRef = useRef(checkLogin)
  useEffect(() => {
    checkLoginRef.current = checkLogin
  })

  // A token is stored: load the profile until it comes (the panel then goes
  // away, and the window says whose account it is) or the service refuses
  // the token (then a new code is needed; the ticket is spent).
  const loadProfile = async () => {
    for (let failures = 0; ; failures += 1) {
      const result = await checkLoginRef.current({ announce: true })
      if (!mounted.current || result?.signedIn) return
      if (refused(result?.code)) {
        renew('')
        return
      }
      await wait(retryDelay(failures))
    }
  }

  const { ticket, verifier, expiresAt } = qrcode
  useEffect(() => {
    if (!ticket) return undefined
    // Ticks don't wait for the previous check: slow answers may overlap.
    const checkTicket = async () => {
      if (ticketRef.current !== ticket) return
      if (expiresAt !== null && Date.now() / 1000 >= expiresAt) {
        renew(ticket)
        return
      }
      const res = await checkLoginTicket(ticket, verifier)
      const { code, message, data } = res ?? {}
      console.log('check ticket:', ticket, code, message, withoutToken(data))
      // Renewed meanwhile, a token already taken, or the panel gone.
      if (!mounted.current || ticketRef.current !== ticket) return
      if (data?.token) {
        ticketRef.current = ''
        setQrcode((current) => ({ ...current, ticket: '', verifier: '' }))
        saveToken(data.token, data.expires_at - EXPIRY_MARGIN_S)
        await loadProfile()
      } else if (refused(code)) {
        renew(ticket)
      }
    }
    const handle = setInterval(checkTicket, POLL_INTERVAL_MS)
    console.log('check ticket start', ticket, handle)
    return () => {
      console.log('check ticket end', ticket, handle)
      clearInterval(handle)
    }
    // renew and loadProfile read refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ticket, verifier, expiresAt])

  return (
    <div>
      <h3 style={{ marginTop: '2em' }}>扫码登录，开启云端同步</h3>
      <img
        // No src at all until the service has given one (an empty src would
        // make the view request the page itself).
        src={qrcode.url || undefined}
        alt="login_qrcode"
        style={{ width: '80%', marginTop: '2em', borderRadius: '10px' }}
      />
    </div>
  )
}
