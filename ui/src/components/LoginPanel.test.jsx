import { act, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { FAILURE, PROFILE, captureConsole, ok, renderApp, resetClient } from './testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

const QR = ok({ ticket: 'T-1', qrcode_url: 'https://qr.test/T-1.png' })
const TOKEN_ANSWER = ok({ token: 'secret-token', expires_at: 1000 })

let log
beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  log = captureConsole()
  // Only the poll's interval is faked; promises and React's scheduling run
  // for real.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
})

afterEach(() => {
  vi.useRealTimers()
})

// Lets every answer that is already settled reach the components.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)))
const advance = async (ms) => {
  await act(() => vi.advanceTimersByTimeAsync(ms))
  await settle()
}
const logged = (label) => log.mock.calls.filter((call) => call[0] === label)

async function showPanelWithQr() {
  vi.mocked(client.getLoginQrcode).mockResolvedValue(QR)
  const view = renderApp()
  await waitFor(() =>
    expect(screen.getByRole('img', { name: 'login_qrcode' })).toHaveAttribute('src', 'https://qr.test/T-1.png'),
  )
  await settle()
  return view
}

describe('login panel', () => {
  it('shows the heading and the QR code straight from the service URL', async () => {
    await showPanelWithQr()
    expect(screen.getByRole('heading', { level: 3, name: '扫码登录，开启云端同步' })).toHaveStyle({
      marginTop: '2em',
    })
    expect(screen.getByRole('img', { name: 'login_qrcode' })).toHaveStyle({
      width: '80%',
      marginTop: '2em',
      borderRadius: '10px',
    })
    expect(logged('get login qrcode:')).toEqual([['get login qrcode:', 0, 'ok', QR.data]])
  })

  it.each([
    ['a failed request', FAILURE],
    ['an empty ticket', ok({ ticket: '', qrcode_url: 'https://qr.test/x.png' })],
    ['no data', ok(null)],
  ])('starts no poll after %s', async (_, answer) => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(answer)
    renderApp()
    await settle()
    expect(logged('get login qrcode:')).toHaveLength(1)
    await advance(10_000)
    expect(client.checkLoginTicket).not.toHaveBeenCalled()
    expect(logged('check ticket start')).toEqual([])
    expect(screen.getByRole('img', { name: 'login_qrcode' })).not.toHaveAttribute('src')
  })

  it('checks the ticket every 3 seconds, the first time one interval after the QR code', async () => {
    await showPanelWithQr()
    expect(logged('check ticket start')).toEqual([['check ticket start', 'T-1', expect.anything()]])
    await advance(2999)
    expect(client.checkLoginTicket).not.toHaveBeenCalled()
    await advance(1)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(1)
    expect(client.checkLoginTicket).toHaveBeenLastCalledWith('T-1')
    // Slow answers don't hold the next tick back.
    vi.mocked(client.checkLoginTicket).mockReturnValue(new Promise(() => {}))
    await advance(6000)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(3)
  })

  it('stores the token with a 300 s margin, then loads the profile, and polls on while that fails', async () => {
    await showPanelWithQr()
    const tokenAtProfileCheck = []
    vi.mocked(client.getUserProfile).mockImplementation(async () => {
      tokenAtProfileCheck.push(localStorage.getItem('user_token'))
      return FAILURE
    })
    vi.mocked(client.checkLoginTicket).mockResolvedValue(TOKEN_ANSWER)

    await advance(3000)
    expect(tokenAtProfileCheck).toEqual(['secret-token:::700'])
    await advance(3000)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(2)
    expect(tokenAtProfileCheck).toEqual(['secret-token:::700', 'secret-token:::700'])
    expect(screen.getByRole('heading', { level: 3 })).toBeInTheDocument()

    // The check is traced without the bearer token.
    expect(logged('check ticket:')[0]).toEqual(['check ticket:', 'T-1', 0, 'ok', { expires_at: 1000 }])
    expect(JSON.stringify(log.mock.calls)).not.toContain('secret-token')
  })

  it('stops polling when a sign-in removes the panel', async () => {
    await showPanelWithQr()
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(TOKEN_ANSWER)

    await advance(3000)
    expect(await screen.findByRole('button', { name: 'Ann' })).toBeInTheDocument()
    expect(screen.queryByRole('heading', { level: 3 })).toBeNull()
    const [, , handle] = logged('check ticket start')[0]
    expect(logged('check ticket end')).toEqual([['check ticket end', 'T-1', handle]])

    await advance(9000)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(1)
  })

  it('stops polling when the panel goes away for any reason', async () => {
    const { unmount } = await showPanelWithQr()
    unmount()
    await advance(9000)
    expect(client.checkLoginTicket).not.toHaveBeenCalled()
  })
})
