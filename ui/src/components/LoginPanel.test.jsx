import { act, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { FAILURE, PROFILE, captureConsole, ok, renderApp, resetClient } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

const NOW_S = 1_800_000_000
const qr = (n, lifetime = 300) =>
  ok({ ticket: `T-${n}`, qrcode_url: `https://qr.test/T-${n}.png`, expires_at: NOW_S + lifetime })
const TOKEN_ANSWER = ok({ token: 'secret-token', expires_at: 1000 })
const PENDING = ok({ status: 'pending' })

let log
beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  log = captureConsole()
  // Timers and the clock are the test's; promises and React run for real.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW_S * 1000)
})

afterEach(() => {
  vi.useRealTimers()
})

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms))
const logged = (label) => log.mock.calls.filter((call) => call[0] === label)
const image = () => screen.getByRole('img', { name: 'login_qrcode' })
const checkedTickets = () => vi.mocked(client.checkLoginTicket).mock.calls.map(([ticket]) => ticket)

async function showPanel() {
  const view = renderApp()
  await advance(0)
  return view
}

async function showPanelWithQr() {
  vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1))
  const view = await showPanel()
  expect(image()).toHaveAttribute('src', 'https://qr.test/T-1.png')
  return view
}

describe('login panel', () => {
  it('shows the heading and the QR code straight from the service URL', async () => {
    await showPanelWithQr()
    expect(screen.getByRole('heading', { level: 3, name: '扫码登录，开启云端同步' })).toHaveStyle({
      marginTop: '2em',
    })
    expect(image()).toHaveStyle({ width: '80%', marginTop: '2em', borderRadius: '10px' })
    expect(logged('get login qrcode:')).toEqual([['get login qrcode:', 0, 'ok', qr(1).data]])
  })

  it('checks the ticket every 3 seconds, the first time one interval after the QR code', async () => {
    vi.mocked(client.checkLoginTicket).mockResolvedValue(PENDING)
    await showPanelWithQr()
    expect(logged('check ticket start')).toEqual([['check ticket start', 'T-1', expect.anything()]])
    await advance(2999)
    expect(client.checkLoginTicket).not.toHaveBeenCalled()
    await advance(1)
    expect(checkedTickets()).toEqual(['T-1'])
    // Slow answers don't hold the next tick back.
    vi.mocked(client.checkLoginTicket).mockReturnValue(new Promise(() => {}))
    await advance(6000)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(3)
  })

  it('stores the token with a 300 s margin, loads the profile and stops polling once signed in', async () => {
    await showPanelWithQr()
    const tokenAtProfileCheck = []
    vi.mocked(client.getUserProfile).mockImplementation(async () => {
      tokenAtProfileCheck.push(localStorage.getItem('user_token'))
      return ok(PROFILE)
    })
    vi.mocked(client.checkLoginTicket).mockResolvedValue(TOKEN_ANSWER)

    await advance(3000)
    expect(tokenAtProfileCheck).toEqual(['secret-token:::700'])
    expect(screen.getByRole('button', { name: 'Ann' })).toBeInTheDocument()
    expect(screen.queryByRole('heading', { level: 3 })).toBeNull()
    const [, , handle] = logged('check ticket start')[0]
    expect(logged('check ticket end')).toEqual([['check ticket end', 'T-1', handle]])
    // The check is traced without the bearer token.
    expect(logged('check ticket:')[0]).toEqual(['check ticket:', 'T-1', 0, 'ok', { expires_at: 1000 }])
    expect(JSON.stringify(log.mock.calls)).not.toContain('secret-token')

    await advance(9000)
    expect(client.checkLoginTicket).toHaveBeenCalledTimes(1)
  })

  it('stops polling when the panel goes away for any reason', async () => {
    const { unmount } = await showPanelWithQr()
    unmount()
    await advance(60_000)
    expect(client.checkLoginTicket).not.toHaveBeenCalled()
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(1)
  })
})

describe('login panel never dead-ends', () => {
  it.each([
    ['expired or unknown', { code: 40401, message: '二维码已失效，请重新获取', data: null }],
    ['already used', { code: 41000, message: '二维码已使用，请重新获取', data: null }],
  ])('a ticket the service calls %s is replaced by a new QR code, polled from then on', async (_, answer) => {
    vi.mocked(client.getLoginQrcode).mockResolvedValueOnce(qr(1)).mockResolvedValueOnce(qr(2))
    vi.mocked(client.checkLoginTicket).mockImplementation(async (ticket) => (ticket === 'T-1' ? answer : PENDING))
    await showPanel()
    await advance(3000)
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(2)
    expect(image()).toHaveAttribute('src', 'https://qr.test/T-2.png')
    await advance(9000)
    expect(checkedTickets()).toEqual(['T-1', 'T-2', 'T-2', 'T-2'])
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(2)
  })

  it('a failed check on the way is tried again with the same ticket', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(FAILURE)
    await showPanel()
    await advance(9000)
    expect(checkedTickets()).toEqual(['T-1', 'T-1', 'T-1'])
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(1)
  })

  it('a ticket past its expires_at is not checked again; a new QR code takes its place', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValueOnce(qr(1, 5)).mockResolvedValueOnce(qr(2, 5))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(PENDING)
    await showPanel()
    await advance(3000)
    expect(checkedTickets()).toEqual(['T-1'])
    await advance(3000) // 6 s: T-1 expired at 5 s
    expect(checkedTickets()).toEqual(['T-1'])
    expect(image()).toHaveAttribute('src', 'https://qr.test/T-2.png')
    await advance(3000)
    expect(checkedTickets()).toEqual(['T-1', 'T-2'])
  })

  it('a clock running ahead of the service does not throw every code away', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1, -60))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(PENDING)
    await showPanel()
    await advance(9000)
    expect(checkedTickets()).toEqual(['T-1', 'T-1', 'T-1'])
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a failure envelope', FAILURE],
    ['no ticket', ok({ ticket: '', qrcode_url: 'https://qr.test/x.png' })],
    ['no data', ok(null)],
  ])('after %s the QR code is asked for again, backing off from 3 s to 30 s', async (_, answer) => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(answer)
    await showPanel()
    expect(image()).not.toHaveAttribute('src')
    const callTimes = []
    let elapsed = 0
    for (const step of [3000, 6000, 12_000, 24_000, 30_000, 30_000]) {
      await advance(step - 1)
      elapsed += step - 1
      expect(client.getLoginQrcode).toHaveBeenCalledTimes(callTimes.length + 1)
      await advance(1)
      elapsed += 1
      callTimes.push(elapsed)
    }
    expect(callTimes).toEqual([3000, 9000, 21_000, 45_000, 75_000, 105_000])
    expect(client.checkLoginTicket).not.toHaveBeenCalled()

    vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1))
    await advance(30_000)
    expect(image()).toHaveAttribute('src', 'https://qr.test/T-1.png')
    await advance(3000)
    expect(checkedTickets()).toEqual(['T-1'])
  })

  it('a profile check that fails after the token came is tried again, backing off, without polling', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(TOKEN_ANSWER)
    vi.mocked(client.getUserProfile).mockResolvedValue(FAILURE)
    await showPanel()
    // At start (the store) and after the token (the panel).
    await advance(3000)
    expect(client.getUserProfile).toHaveBeenCalledTimes(2)
    await advance(3000)
    expect(client.getUserProfile).toHaveBeenCalledTimes(3)
    await advance(6000)
    expect(client.getUserProfile).toHaveBeenCalledTimes(4)
    expect(checkedTickets()).toEqual(['T-1'])

    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    await advance(12_000)
    expect(screen.getByRole('button', { name: 'Ann' })).toBeInTheDocument()
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(1)
  })

  it('a token the service refuses leads to a new QR code', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValueOnce(qr(1)).mockResolvedValueOnce(qr(2))
    vi.mocked(client.checkLoginTicket).mockImplementation(async (ticket) => (ticket === 'T-1' ? TOKEN_ANSWER : PENDING))
    vi.mocked(client.getUserProfile).mockResolvedValue({ code: 40101, message: '登录已过期，请重新登录', data: null })
    await showPanel()
    await advance(3000)
    expect(client.getUserProfile).toHaveBeenCalledTimes(2)
    expect(image()).toHaveAttribute('src', 'https://qr.test/T-2.png')
    await advance(30_000)
    expect(client.getUserProfile).toHaveBeenCalledTimes(2)
    expect(checkedTickets().slice(0, 2)).toEqual(['T-1', 'T-2'])
  })
})

describe('login verifier', () => {
  const verifiers = () => vi.mocked(client.getLoginQrcode).mock.calls.map(([verifier]) => verifier)

  it('is fresh for each code, goes with every check of its ticket and is never logged or stored', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValueOnce(qr(1)).mockResolvedValueOnce(qr(2))
    let checksOfFirst = 0
    vi.mocked(client.checkLoginTicket).mockImplementation(async (ticket) => {
      if (ticket !== 'T-1') return PENDING
      checksOfFirst += 1
      return checksOfFirst < 3 ? PENDING : { code: 40401, message: '二维码已失效，请重新获取', data: null }
    })
    await showPanel()
    // T-1 at 3, 6 and 9 s, refused the third time; T-2 at 12 and 15 s.
    await advance(9000)
    await advance(6000)

    const [first, second] = verifiers()
    expect(verifiers()).toHaveLength(2)
    for (const verifier of [first, second]) expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(first).not.toBe(second)
    expect(vi.mocked(client.checkLoginTicket).mock.calls).toEqual([
      ['T-1', first],
      ['T-1', first],
      ['T-1', first],
      ['T-2', second],
      ['T-2', second],
    ])
    const kept = JSON.stringify([log.mock.calls, { ...localStorage }, { ...sessionStorage }])
    const page = document.documentElement.outerHTML
    for (const verifier of [first, second]) {
      expect(kept).not.toContain(verifier)
      expect(page).not.toContain(verifier)
    }
  })

  it('is a new one when the panel comes back after a sign-out', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(qr(1))
    const { unmount } = await showPanel()
    unmount()
    await showPanel()
    expect(new Set(verifiers()).size).toBe(2)
  })
})
