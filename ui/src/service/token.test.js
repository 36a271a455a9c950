import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { authHeaders, clearToken, loadToken, saveToken } from './token.js'

// The test build's application id (vite.config.js).
const APP_ID = '12345'

beforeEach(() => {
  window.localStorage.clear()
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

function at(seconds) {
  vi.setSystemTime(seconds * 1000)
}

describe('saveToken', () => {
  it('writes token, separator and the expiry as plain decimal text', () => {
    saveToken('tok', 1000 - 300) // the login panel saves expires_at - 300
    expect(window.localStorage.getItem('user_token')).toBe('tok:::700')
  })

  it('replaces an earlier entry', () => {
    saveToken('old', 5000)
    saveToken('new', 6000)
    expect(window.localStorage.getItem('user_token')).toBe('new:::6000')
  })
})

describe('loadToken and authHeaders', () => {
  // entry: raw "user_token" value (null: no entry); now: seconds.
  const cases = [
    { name: 'just before the expiry', entry: 'tok:::700', now: 699.999, token: 'tok' },
    { name: 'at the expiry', entry: 'tok:::700', now: 700.0, token: null },
    { name: 'after the expiry', entry: 'tok:::700', now: 800, token: null },
    { name: 'no entry', entry: null, now: 1, token: null },
    { name: 'no separator', entry: 'tok700', now: 1, token: null },
    { name: 'single colons are no separator', entry: 'tok:700', now: 1, token: null },
    { name: 'trailing letters ignored', entry: 'tok:::12x', now: 11.5, token: 'tok' },
    { name: 'trailing letters, read as 12', entry: 'tok:::12x', now: 12, token: null },
    { name: 'leading spaces and plus sign', entry: 'tok:::  +700', now: 699, token: 'tok' },
    { name: 'leading tab and newline', entry: 'tok:::\t\n700', now: 699, token: 'tok' },
    { name: 'negative expiry', entry: 'tok:::-5', now: 0, token: null },
    { name: 'negative expiry in the future', entry: 'tok:::-5', now: -6, token: 'tok' },
    { name: 'no digits', entry: 'tok:::x700', now: 1, token: null },
    { name: 'empty expiry', entry: 'tok:::', now: 1, token: null },
    { name: 'space between sign and digits', entry: 'tok:::- 700', now: -1000, token: null },
    { name: 'fraction ignored', entry: 'tok:::700.9', now: 700.5, token: null },
    { name: 'further pieces ignored', entry: 'tok:::700:::1', now: 600, token: 'tok' },
    { name: 'empty token', entry: ':::700', now: 600, token: '' },
  ]

  it.each(cases)('$name', ({ entry, now, token }) => {
    if (entry !== null) window.localStorage.setItem('user_token', entry)
    at(now)
    expect(loadToken()).toBe(token)
    const expected = { 'X-Auth-AppId': APP_ID }
    if (token) expected.Authorization = `Bearer ${token}`
    expect(authHeaders()).toStrictEqual(expected)
    // Reading never removes anything.
    expect(window.localStorage.getItem('user_token')).toBe(entry)
  })

  it('round-trips through saveToken', () => {
    at(100)
    saveToken('abc.def', 1000 - 300)
    expect(loadToken()).toBe('abc.def')
    expect(authHeaders()).toStrictEqual({ 'X-Auth-AppId': APP_ID, Authorization: 'Bearer abc.def' })
  })

  it('clearToken leaves only the application id', () => {
    at(100)
    saveToken('tok', 700)
    clearToken()
    expect(window.localStorage.getItem('user_token')).toBeNull()
    expect(loadToken()).toBeNull()
    expect(authHeaders()).toStrictEqual({ 'X-Auth-AppId': APP_ID })
  })

  it('returns a new header map for every call', () => {
    at(100)
    saveToken('tok', 700)
    const first = authHeaders()
    first['Content-Type'] = 'application/json'
    const second = authHeaders()
    expect(second).not.toBe(first)
    expect(second).toStrictEqual({ 'X-Auth-AppId': APP_ID, Authorization: 'Bearer tok' })
  })
})
