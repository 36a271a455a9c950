// Note-service client: the only place where the page talks to the service.
// Every request goes through the host's relay and is traced on the host's
// standard output through the `log` command. Nothing here ever rejects: a
// relay failure becomes the failure envelope, so callers branch on `code`.
import { invokeCommand } from '../host/invoke.js'
import { jsonBody, relayFetch } from '../host/relay.js'
import { SERVICE_URL } from '../config.js'
import { loginChallenge } from './loginVerifier.js'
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

// What stands in the traces for the login proof's secrets.
const HIDDEN = '[hidden]'

// The login proof's values a request carries (the QR request's `challenge`
// query parameter, a ticket check's `verifier` member): none may reach a
// trace, whether in the URL, the options or a relay error that quotes them.
function secretsOf(url, body) {
  const secrets = []
  const challenge = /[?&]challenge=([^&#]*)/.exec(url)?.[1]
  if (challenge) secrets.push(challenge)
  if (typeof body?.verifier === 'string' && body.verifier !== '') secrets.push(body.verifier)
  return secrets
}

function hide(text, secrets) {
  if (typeof text !== 'string') return text
  return secrets.reduce((result, secret) => result.split(secret).join(HIDDEN), text)
}

// The request options for the console, without the bearer token and the
// login verifier.
function loggableOptions(options) {
  const headers = {}
  for (const [name, value] of Object.entries(options.headers)) {
    if (name.toLowerCase() !== 'authorization') headers[name] = value
  }
  const loggable = { ...options, headers }
  const payload = options.body?.payload
  if (payload !== null && typeof payload === 'object' && 'verifier' in payload) {
    loggable.body = { ...options.body, payload: { ...payload, verifier: HIDDEN } }
  }
  return loggable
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

// Told of every request the relay could not deliver: the service is out
// of reach.
const failureListeners = new Set()

export function onServiceFailure(listener) {
  failureListeners.add(listener)
  return () => failureListeners.delete(listener)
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
  const secrets = secretsOf(url, body)
  console.log('desktop request:', hide(url, secrets), loggableOptions(options))

  let response
  try {
    response = await relayFetch(url, options)
  } catch (reason) {
    log('desktop request error:' + hide(url + rejectionText(reason), secrets))
    failureListeners.forEach((listener) => listener())
    return { code: FAILURE_CODE, message: FAILURE_MESSAGE }
  }
  const trace = traceText(response.data)
  log('desktop request res:' + (secrets.length > 0 ? hide(trace, secrets) : trace))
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
// With a verifier (see loginVerifier.js) the QR request carries its
// challenge, and the ticket it brings is collected only with that verifier;
// a service that knows neither ignores both.
export async function getLoginQrcode(verifier) {
  if (!verifier) return get('/note/get-login-qrcode')
  let challenge
  try {
    challenge = await loginChallenge(verifier)
  } catch (reason) {
    log('desktop login challenge error:' + rejectionText(reason))
    return { code: FAILURE_CODE, message: FAILURE_MESSAGE }
  }
  return get(`/note/get-login-qrcode?challenge=${challenge}`)
}

export function checkLoginTicket(ticket, verifier) {
  return post('/note/check-login-ticket', verifier ? { ticket, verifier } : { ticket })
}

// Ends the session on the service after a sign-out, with the authentication
// headers captured before the token was cleared. Fire and forget: the local
// sign-out stands whatever the answer (a service without the endpoint
// included), and like every call here it never rejects.
export function revokeToken(headers) {
  if (!headers?.Authorization) return Promise.resolve(null)
  return post('/note/revoke-token', {}, headers)
}

export function getUserProfile() {
  return get('/note/get-user-profile', authHeaders())
}

export function getNoteList(lastId) {
  return get(`/note/get-note-list?lastId=${lastId}`, authHeaders())
}

// `key` goes as the Idempotency-Key header: the composer makes one for each
// publish and the outbox sends a queued note again under the key its publish
// carried, so a service that honours the header answers a repeated attempt
// with the note the first one made. Without a key nothing names the note.
export function createNote(content, key) {
  const headers = authHeaders()
  return tracked(post('/note/create-note', { content }, key ? { ...headers, 'Idempotency-Key': key } : headers), (data) =>
    data?.id !== undefined ? { created: data } : null,
  )
}

export function deleteNote(id) {
  return tracked(post('/note/delete-note', { id }, authHeaders()), () => ({ deleted: id }))
}

// Told of every publish ({ created: service note }) and delete
// ({ deleted: id }) the service accepted.
const writeListeners = new Set()

export function onNoteWrite(listener) {
  writeListeners.add(listener)
  return () => writeListeners.delete(listener)
}

// Publishes and deletes in flight: the local copy's background paging waits
// for none to be, so it never races a write.
let writes = 0
const writesDone = new Set()

function tracked(request, change) {
  writes += 1
  return request
    .then((answer) => {
      const what = answer?.code === 0 ? change(answer.data) : null
      if (what) writeListeners.forEach((listener) => listener(what))
      return answer
    })
    .finally(() => {
      writes -= 1
      if (writes > 0) return
      const waiting = [...writesDone]
      writesDone.clear()
      waiting.forEach((resolve) => resolve())
    })
}

// Resolves once no publish or delete is in flight.
export function whenNoWrites() {
  if (writes === 0) return Promise.resolve()
  return new Promise((resolve) => writesDone.add(resolve))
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
