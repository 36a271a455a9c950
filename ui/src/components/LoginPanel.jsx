// Login panel: shows the service's QR code and polls its ticket until the
// service hands out a token.
import { useEffect, useRef, useState } from 'react'
import { checkLoginTicket, getLoginQrcode } from '../service/client.js'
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

export default function LoginPanel() {
  const { checkLogin } = useStore()
  const [qrcodeUrl, setQrcodeUrl] = useState('')
  const [ticket, setTicket] = useState('')

  useEffect(() => {
    getLoginQrcode().then((res) => {
      const { code, message, data } = res ?? {}
      console.log('get login qrcode:', code, message, data)
      if (data?.ticket) {
        setQrcodeUrl(data.qrcode_url)
        setTicket(data.ticket)
      }
    })
  }, [])

  // The timer reads the store's latest checkLogin through a ref, so a store
  // re-render does not restart it.
  const checkLoginRef = useRef(checkLogin)
  useEffect(() => {
    checkLoginRef.current = checkLogin
  })

  useEffect(() => {
    if (!ticket) return undefined
    // Ticks don't wait for the previous check: slow answers may overlap.
    const checkTicket = async () => {
      const res = await checkLoginTicket(ticket)
      const { code, message, data } = res ?? {}
      console.log('check ticket:', ticket, code, message, withoutToken(data))
      if (data?.token) {
        saveToken(data.token, data.expires_at - EXPIRY_MARGIN_S)
        await checkLoginRef.current()
      }
    }
    const handle = setInterval(checkTicket, POLL_INTERVAL_MS)
    console.log('check ticket start', ticket, handle)
    return () => {
      console.log('check ticket end', ticket, handle)
      clearInterval(handle)
    }
  }, [ticket])

  return (
    <div>
      <h3 style={{ marginTop: '2em' }}>扫码登录，开启云端同步</h3>
      <img
        // No src at all until the service has given one (an empty src would
        // make the view request the page itself).
        src={qrcodeUrl || undefined}
        alt="login_qrcode"
        style={{ width: '80%', marginTop: '2em', borderRadius: '10px' }}
      />
    </div>
  )
}
