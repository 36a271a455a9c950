// Session token store: the service's bearer token and its expiry, kept in the
// web view's persistent local storage so that a sign-in survives restarts.
import { APP_ID } from '../config.js'

export const TOKEN_KEY = 'user_token'
const SEPARATOR = ':::'

// Writes `token` with its expiry (seconds since the epoch), replacing any
// earlier entry.
export function saveToken(token, expiresAt) {
  window.localStorage.setItem(TOKEN_KEY, `${token}${SEPARATOR}${String(expiresAt)}`)
}

export function clearToken() {
  window.localStorage.removeItem(TOKEN_KEY)
}

function readEntry() {
  try {
    return window.localStorage.getItem(TOKEN_KEY)
  } catch {
    return null // storage unavailable: behaves as signed out
  }
}

// The stored token while it is still valid, else null. An expired or
// malformed entry is left in place; only saveToken and clearToken touch it.
export function loadToken() {
  const entry = readEntry()
  if (entry === null) return null
  const pieces = entry.split(SEPARATOR)
  if (pieces.length < 2) return null
  const [token, expiryText] = pieces
  // Lenient on purpose: leading white space, a sign, leading digits, rest
  // ignored. No digits gives NaN, which compares as expired.
  const expiresAt = Number.parseInt(expiryText, 10)
  const now = Date.now() / 1000
  return now < expiresAt ? token : null
}

// A new header map for one request: the application id always, the bearer
// token only when a non-empty valid one is stored.
export function authHeaders() {
  const headers = { 'X-Auth-AppId': APP_ID }
  const token = loadToken()
  if (token) headers.Authorization = `Bearer ${token}`
  return headers
}
