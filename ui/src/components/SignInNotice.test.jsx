import { act, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { saveToken } from '../service/token.js'
import { PROFILE, captureConsole, ok, renderApp, resetClient } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

const NOW_S = 1_800_000_000
const QR = ok({ ticket: 'T-1', qrcode_url: 'https://qr.test/T-1.png', expires_at: NOW_S + 300 })
const TOKEN_ANSWER = ok({ token: 'secret-token', expires_at: NOW_S + 3600 })
const BOB = { id: 8, nickname: 'Bob', avatar_url: '' }

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW_S * 1000)
})

afterEach(() => {
  vi.useRealTimers()
})

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms))
const politeRegions = () => [...document.querySelectorAll('[aria-live="polite"]')]
const said = (text) => politeRegions().filter((region) => region.textContent.includes(text))
const anywhere = (text) => document.body.textContent.includes(text)

// The panel shows its code; the next check of the ticket brings a token for
// the account that approved it, whose profile `profile` is.
async function signInByQr(profile) {
  vi.mocked(client.getLoginQrcode).mockResolvedValue(QR)
  vi.mocked(client.checkLoginTicket).mockResolvedValue(TOKEN_ANSWER)
  renderApp()
  await advance(0)
  expect(screen.getByRole('img', { name: 'login_qrcode' })).toHaveAttribute('src')
  const regionsBefore = politeRegions()
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(profile))
  await advance(3000)
  expect(screen.getByRole('button', { name: profile.nickname })).toBeInTheDocument()
  return regionsBefore
}

describe('whose account a sign-in opened', () => {
  it.each([
    ['Ann', PROFILE],
    ['Bob', BOB],
  ])('after a QR sign-in says "已登录为 %s" in a polite live region, for a few seconds', async (nickname, profile) => {
    const regionsBefore = await signInByQr(profile)
    const text = `已登录为 ${nickname}`
    // Read out by a region that was already on the page, not one that came
    // with its text, and seen in the snackbar.
    expect(said(text)).toHaveLength(1)
    expect(regionsBefore).toContain(said(text)[0])
    expect(said(text)[0]).toHaveAttribute('aria-atomic', 'true')
    expect(screen.getAllByText(text).length).toBeGreaterThan(1)
    // Not a second time, and not assertively.
    // Hidden or not, no element of it claims to be an alert: tools that
    // look for shown errors by role must not find a sign-in among them.
    const alerts = [...document.querySelectorAll('[role=alert]')]
    expect(alerts.filter((node) => node.textContent.includes(text))).toEqual([])

    await advance(4000)
    expect(said(text)).toHaveLength(1)
    await advance(2000)
    expect(said(text)).toEqual([])
    await advance(1000) // the snackbar's exit
    expect(anywhere(text)).toBe(false)
    expect(screen.getByRole('button', { name: nickname })).toBeInTheDocument()
  })

  it('says nothing when a launch restores a stored token', async () => {
    saveToken('stored-token', NOW_S + 3600)
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    renderApp()
    await advance(0)
    expect(screen.getByRole('button', { name: 'Ann' })).toBeInTheDocument()
    await advance(100)
    expect(anywhere('已登录为')).toBe(false)
    expect(politeRegions().some((region) => region.textContent !== '')).toBe(false)
  })

  it('is withdrawn at once when the account signs out', async () => {
    await signInByQr(PROFILE)
    expect(said('已登录为 Ann')).toHaveLength(1)
    act(() => screen.getByRole('button', { name: 'menu' }).click())
    await advance(500) // the menu's transition
    act(() => screen.getByRole('menuitem', { name: '退出登录' }).click())
    await advance(0)
    expect(screen.getByRole('heading', { level: 3, name: '扫码登录，开启云端同步' })).toBeInTheDocument()
    expect(said('已登录为')).toEqual([])
    await advance(1000)
    expect(anywhere('已登录为')).toBe(false)
  })
})
