// Note-service client: the only place where the page talks to the service.
// Every request goes through the host's relay and is traced on the host's
// standard output through the `log` command. Nothing here ever rejects: a
// relay failure becomes the failure envelope, so callers branch on `code`.
import { invokeCommand } from '../host/invoke.js'
import { jsonBody, relayFetch } from '../host/relay.js'
import { SERVICE_URL } from '../config.js'
import { authHeaders } from './token.js'

const FAILURE_CODE = -1
const FAILURE_MESSAGE = 'request error'

// Traces one message through the host. Fire and forget: a failed trace must
// never affect the request it describes.
export function log(msg) {
  try {
    invokeCommand('log', { msg }).catch(() => {})
  } catch {
    // ignored, as a rejection is
  }
}

// JSON text of a service answer for the trace, without any `token` member
// (the check-ticket answer carries the bearer token in `data.token`).
// Stringifying without a replacer is several times faster (a 1,000-note
// list), so the replacer runs only for an answer that has such a member: in
// compact JSON a member name is the only place `"token":` can appear, since
// every quote inside a string is escaped.
function traceText(data) {
  const text = JSON.stringify(data)
  if (text === undefined || !text.includes('"token":')) return text
  return JSON.stringify(data, (key, value) => (key === 'token' ? undefined : value))
}

// The request options for the console, without the bearer token.
function loggableOptions(options) {
  const headers = {}
  for (const [name, value] of Object.entries(options.headers)) {
    if (name.toLowerCase() !== 'authorization') headers[name] = value
  }
  return { ...options, headers }
}

// Rejections of the relay are texts; the JSON parse error is an Error.
function rejectionText(reason) {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`
  try {
    return JSON.stringify(reason) ?? String(reason)
  } catch {
    return String(reason)
  }
}

// Told of every answer with code 0: the service can be reached.
const successListeners = new Set()

// Returns the unsubscribe function.
export function onServiceSuccess(listener) {
  successListeners.add(listener)
  return () => successListeners.delete(listener)
}

// Performs one call and resolves to the answer's `data` (whatever the HTTP
// status), or to the failure envelope when the relay rejects.
export async function request(method, path, headers, body) {
  log('desktop ready to request api')
  const url = SERVICE_URL + path
  // A copy, so that the caller's map is never changed.
  const options = { method, headers: { ...(headers ?? {}) } }
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json'
    options.body = jsonBody(body)
  }
  console.log('desktop request:', url, loggableOptions(options))

  let response
  try {
    response = await relayFetch(url, options)
  } catch (reason) {
    log('desktop request error:' + url + rejectionText(reason))
    return { code: FAILURE_CODE, message: FAILURE_MESSAGE }
  }
  log('desktop request res:' + traceText(response.data))
  if (response.data?.code === 0) successListeners.forEach((listener) => listener())
  return response.data
}

export function get(path, headers) {
  return request('GET', path, headers)
}

export function post(path, body, headers) {
  return request('POST', path, headers, body)
}

// The login calls go out before there is a token: no authentication headers.
export function getLoginQrcode() {
  return get('/note/get-login-qrcode')
}

export function checkLoginTicket(ticket) {
  return post('/note/check-login-ticket', { ticket })
}

export function getUserProfile() {
  return get('/note/get-user-profile', authHeaders())
}

export function getNoteList(lastId) {
  return get(`/note/get-note-list?lastId=${lastId}`, authHeaders())
}

// `key`, when given, goes as the Idempotency-Key header: the same key on a
// repeated attempt answers the note the first one made.
export function createNote(content, key) {
  const headers = authHeaders()
  return post('/note/create-note', { content }, key ? { ...headers, 'Idempotency-Key': key } : headers)
}

export function deleteNote(id) {
  return post('/note/delete-note', { id }, authHeaders())
}

// A service note ({ id, content, created_at }) as the page's Note record.
export function toNote(serviceNote) {
  return {
    id: serviceNote.id,
    ctime: { timestamp: 0, text: serviceNote.created_at },
    text: { content: serviceNote.content },
  }
}

export function toNotes(serviceNotes) {
  return serviceNotes.map(toNote)
}
