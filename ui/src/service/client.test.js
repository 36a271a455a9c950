import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../host/invoke.js', () => ({ invokeCommand: vi.fn() }))
vi.mock('../host/relay.js', async (importOriginal) => ({
  ...(await importOriginal()),
  relayFetch: vi.fn(),
}))

import { invokeCommand } from '../host/invoke.js'
import { relayFetch } from '../host/relay.js'
import {
  checkLoginTicket,
  createNote,
  deleteNote,
  get,
  getLoginQrcode,
  getNoteList,
  getUserProfile,
  log,
  onNoteWrite,
  onServiceFailure,
  post,
  revokeToken,
  toNote,
  toNotes,
  whenNoWrites,
} from './client.js'
import { clearToken, saveToken } from './token.js'

// The test build's settings (vite.config.js).
const BASE = 'https://notes.test'
const APP_ID = '12345'
const TOKEN = 'secret-bearer-token'
const FAILURE = { code: -1, message: 'request error' }
// A verifier and its challenge, computed with Python's hashlib.
const KNOWN_VERIFIER = 'dBjftJeZ4CVP-mJ92K9_aIewbwRgbwAQr4Uoe-J0SDo'
const KNOWN_CHALLENGE = '5LJJzNMWP_4JnlPWn-ls8QZHbbdyf34Lo6rHokalOKA'

function answer(data, status = 200) {
  return { url: 'ignored', status, ok: status >= 200 && status < 300, headers: {}, rawHeaders: {}, data }
}

// The messages sent through the `log` command, in order.
function logged() {
  return invokeCommand.mock.calls.map(([cmd, args]) => {
    expect(cmd).toBe('log')
    expect(Object.keys(args)).toEqual(['msg'])
    return args.msg
  })
}

let consoleLog
beforeEach(() => {
  window.localStorage.clear()
  saveToken(TOKEN, Date.now() / 1000 + 3600)
  invokeCommand.mockReset()
  invokeCommand.mockResolvedValue(null)
  relayFetch.mockReset()
  relayFetch.mockResolvedValue(answer({ code: 0, message: 'ok', data: {} }))
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  consoleLog.mockRestore()
})

describe('endpoint requests', () => {
  const auth = { 'X-Auth-AppId': APP_ID, Authorization: `Bearer ${TOKEN}` }
  const json = { 'Content-Type': 'application/json' }
  const cases = [
    {
      name: 'getLoginQrcode',
      call: () => getLoginQrcode(),
      url: '/note/get-login-qrcode',
      options: { method: 'GET', headers: {} },
    },
    {
      name: 'checkLoginTicket',
      call: () => checkLoginTicket('tk-1'),
      url: '/note/check-login-ticket',
      options: { method: 'POST', headers: json, body: { type: 'Json', payload: { ticket: 'tk-1' } } },
    },
    {
      name: 'getLoginQrcode with a verifier (its challenge computed with Python\'s hashlib)',
      call: () => getLoginQrcode(KNOWN_VERIFIER),
      url: `/note/get-login-qrcode?challenge=${KNOWN_CHALLENGE}`,
      options: { method: 'GET', headers: {} },
    },
    {
      name: 'checkLoginTicket with a verifier',
      call: () => checkLoginTicket('tk-1', 'vf-1'),
      url: '/note/check-login-ticket',
      options: {
        method: 'POST',
        headers: json,
        body: { type: 'Json', payload: { ticket: 'tk-1', verifier: 'vf-1' } },
      },
    },
    {
      name: 'revokeToken, with the headers it is given',
      call: () => revokeToken({ 'X-Auth-AppId': APP_ID, Authorization: 'Bearer gone' }),
      url: '/note/revoke-token',
      options: {
        method: 'POST',
        headers: { 'X-Auth-AppId': APP_ID, Authorization: 'Bearer gone', ...json },
        body: { type: 'Json', payload: {} },
      },
    },
    {
      name: 'getUserProfile',
      call: () => getUserProfile(),
      url: '/note/get-user-profile',
      options: { method: 'GET', headers: auth },
    },
    {
      name: 'getNoteList',
      call: () => getNoteList(0),
      url: '/note/get-note-list?lastId=0',
      options: { method: 'GET', headers: auth },
    },
    {
      name: 'createNote (text sent untrimmed)',
      call: () => createNote('  a thought\n'),
      url: '/note/create-note',
      options: {
        method: 'POST',
        headers: { ...auth, ...json },
        body: { type: 'Json', payload: { content: '  a thought\n' } },
      },
    },
    {
      name: 'createNote with a key (the Idempotency-Key header)',
      call: () => createNote('a thought', 'c0ffee00-0000-4000-8000-000000000001'),
      url: '/note/create-note',
      options: {
        method: 'POST',
        headers: { ...auth, 'Idempotency-Key': 'c0ffee00-0000-4000-8000-000000000001', ...json },
        body: { type: 'Json', payload: { content: 'a thought' } },
      },
    },
    {
      name: 'deleteNote',
      call: () => deleteNote(42),
      url: '/note/delete-note',
      options: { method: 'POST', headers: { ...auth, ...json }, body: { type: 'Json', payload: { id: 42 } } },
    },
  ]

  it.each(cases)('$name', async ({ call, url, options }) => {
    const data = { code: 0, message: 'ok', data: { any: 'thing' } }
    relayFetch.mockResolvedValue(answer(data))
    await expect(call()).resolves.toBe(data)
    expect(relayFetch).toHaveBeenCalledTimes(1)
    expect(relayFetch.mock.calls[0]).toStrictEqual([BASE + url, options])
  })

  it('sends only the application id without a valid token', async () => {
    clearToken()
    await getUserProfile()
    await createNote('x')
    expect(relayFetch.mock.calls[0][1].headers).toStrictEqual({ 'X-Auth-AppId': APP_ID })
    expect(relayFetch.mock.calls[1][1].headers).toStrictEqual({ 'X-Auth-AppId': APP_ID, ...json })
  })

  it('computes the authentication headers afresh for each call', async () => {
    await getUserProfile()
    saveToken('second-token', Date.now() / 1000 + 3600)
    await getUserProfile()
    expect(relayFetch.mock.calls[1][1].headers.Authorization).toBe('Bearer second-token')
  })

  it('post and get leave the caller\'s header map unchanged', async () => {
    const headers = { 'X-Custom': '1' }
    await post('/p', { a: 1 }, headers)
    await get('/g', headers)
    expect(headers).toStrictEqual({ 'X-Custom': '1' })
    expect(relayFetch.mock.calls[0][1].headers).toStrictEqual({ 'X-Custom': '1', ...json })
    expect(relayFetch.mock.calls[1][1]).toStrictEqual({ method: 'GET', headers: { 'X-Custom': '1' } })
  })
})

describe('answers and their log lines', () => {
  it('logs before the request and the answer after it', async () => {
    relayFetch.mockImplementation(async () => {
      expect(logged()).toEqual(['desktop ready to request api'])
      return answer({ code: 0, message: 'ok', data: [{ id: 1 }] })
    })
    await getNoteList(0)
    expect(logged()).toEqual([
      'desktop ready to request api',
      'desktop request res:{"code":0,"message":"ok","data":[{"id":1}]}',
    ])
  })

  it('logs a check-ticket answer without its token and returns it whole', async () => {
    const data = { code: 0, message: 'ok', data: { token: TOKEN, expires_at: 1000 } }
    relayFetch.mockResolvedValue(answer(data))
    const result = await checkLoginTicket('tk-1')
    expect(result).toBe(data)
    expect(result.data.token).toBe(TOKEN)
    expect(logged()).toEqual([
      'desktop ready to request api',
      'desktop request res:{"code":0,"message":"ok","data":{"expires_at":1000}}',
    ])
  })

  // Only members named `token` leave the trace, wherever they are; a note
  // that merely talks about one is traced as written.
  it.each([
    {
      name: 'a note whose text looks like a token member',
      data: { code: 0, data: [{ id: 1, content: '{"token": "x"} "token":1' }] },
      text: '{"code":0,"data":[{"id":1,"content":"{\\"token\\": \\"x\\"} \\"token\\":1"}]}',
    },
    {
      name: 'a token member deep in an array',
      data: { code: 0, data: [{ id: 1, token: 's' }, { id: 2, nested: { token: { a: 1 } } }] },
      text: '{"code":0,"data":[{"id":1},{"id":2,"nested":{}}]}',
    },
    { name: 'a member named like a token', data: { tokens: 1, token_: 2 }, text: '{"tokens":1,"token_":2}' },
  ])('traces $name', async ({ data, text }) => {
    relayFetch.mockResolvedValue(answer(data))
    await getNoteList(0)
    expect(logged()).toEqual(['desktop ready to request api', `desktop request res:${text}`])
  })

  // data: what relayFetch resolves `data` to; the result is that, unchanged.
  it.each([
    { name: 'data null inside the envelope', data: { code: 0, message: '', data: null }, text: '{"code":0,"message":"","data":null}' },
    { name: 'a body that is JSON null', data: null, text: 'null' },
    { name: 'an error status with a JSON envelope', data: { code: 401, message: 'no' }, status: 401, text: '{"code":401,"message":"no"}' },
    { name: 'an error status with a plain-text body', data: 'Bad Gateway', status: 502, text: '"Bad Gateway"' },
    { name: 'an empty success body', data: {}, status: 204, text: '{}' },
  ])('passes through $name', async ({ data, status, text }) => {
    relayFetch.mockResolvedValue(answer(data, status))
    await expect(getUserProfile()).resolves.toBe(data)
    expect(logged()).toEqual(['desktop ready to request api', `desktop request res:${text}`])
  })
})

describe('relay rejections', () => {
  const parseError = new Error(
    'Failed to parse response `<html>` as JSON: Unexpected token \'<\';\n' +
      'try setting the `responseType` option to `ResponseKind.Text` or `ResponseKind.Binary` ' +
      'if the API does not return a JSON response.',
  )
  it.each([
    {
      name: 'URL outside the scope',
      reason: 'url not allowed on the configured scope: https://notes.test/note/get-user-profile',
      text: 'url not allowed on the configured scope: https://notes.test/note/get-user-profile',
    },
    {
      name: 'network failure',
      reason: 'Network Error: Io Error: Connection refused: Io Error: Connection refused',
      text: 'Network Error: Io Error: Connection refused: Io Error: Connection refused',
    },
    { name: 'JSON parse error object', reason: parseError, text: `Error: ${parseError.message}` },
    { name: 'a TypeError', reason: new TypeError('boom'), text: 'TypeError: boom' },
  ])('$name yields the failure envelope and its log line', async ({ reason, text }) => {
    relayFetch.mockRejectedValue(reason)
    await expect(getUserProfile()).resolves.toStrictEqual(FAILURE)
    expect(logged()).toEqual([
      'desktop ready to request api',
      `desktop request error:${BASE}/note/get-user-profile${text}`,
    ])
  })

  it('fails a POST the same way', async () => {
    relayFetch.mockRejectedValue('http client dropped or not initialized')
    await expect(createNote('x')).resolves.toStrictEqual(FAILURE)
    expect(logged()[1]).toBe(`desktop request error:${BASE}/note/create-notehttp client dropped or not initialized`)
  })
})

describe('console line', () => {
  it('shows the URL and the options without the bearer token', async () => {
    await createNote('hello')
    expect(consoleLog).toHaveBeenCalledWith('desktop request:', `${BASE}/note/create-note`, {
      method: 'POST',
      headers: { 'X-Auth-AppId': APP_ID, 'Content-Type': 'application/json' },
      body: { type: 'Json', payload: { content: 'hello' } },
    })
    expect(JSON.stringify(consoleLog.mock.calls)).not.toContain(TOKEN)
    // The request itself still carries it.
    expect(relayFetch.mock.calls[0][1].headers.Authorization).toBe(`Bearer ${TOKEN}`)
  })

  it('leaves out an authorization header in any case', async () => {
    await get('/x', { authorization: 'Bearer lower', AUTHORIZATION: 'Bearer upper', Accept: 'a' })
    expect(consoleLog.mock.calls[0][2]).toStrictEqual({ method: 'GET', headers: { Accept: 'a' } })
  })
})

describe('login proof in the traces', () => {
  const everything = () => JSON.stringify([consoleLog.mock.calls, logged()])

  it('shows neither the challenge nor the verifier, and the QR answer as it came', async () => {
    const qr = { code: 0, message: 'ok', data: { ticket: 'tk-1', qrcode_url: 'https://qr.test/1', expires_at: 9 } }
    relayFetch.mockResolvedValue(answer(qr))
    await getLoginQrcode(KNOWN_VERIFIER)
    relayFetch.mockResolvedValue(answer({ code: 0, message: 'ok', data: { status: 'pending' } }))
    await checkLoginTicket('tk-1', KNOWN_VERIFIER)
    expect(relayFetch.mock.calls[0][0]).toContain(KNOWN_CHALLENGE)
    expect(everything()).not.toContain(KNOWN_CHALLENGE)
    expect(everything()).not.toContain(KNOWN_VERIFIER)
    expect(consoleLog.mock.calls[0][1]).toBe(`${BASE}/note/get-login-qrcode?challenge=[hidden]`)
    expect(consoleLog.mock.calls[1][2].body).toStrictEqual({
      type: 'Json',
      payload: { ticket: 'tk-1', verifier: '[hidden]' },
    })
    expect(logged()[1]).toBe(`desktop request res:${JSON.stringify(qr)}`)
  })

  it('hides them in relay errors that quote the request', async () => {
    relayFetch.mockImplementation(async (url) => {
      throw `url not allowed on the configured scope: ${url}`
    })
    await expect(getLoginQrcode(KNOWN_VERIFIER)).resolves.toStrictEqual(FAILURE)
    relayFetch.mockRejectedValue(new Error(`bad body ${KNOWN_VERIFIER}`))
    await expect(checkLoginTicket('tk-1', KNOWN_VERIFIER)).resolves.toStrictEqual(FAILURE)
    expect(logged()).toHaveLength(4)
    expect(everything()).not.toContain(KNOWN_CHALLENGE)
    expect(everything()).not.toContain(KNOWN_VERIFIER)
  })

  it('a page without Web Crypto gets the failure envelope, not a code without a challenge', async () => {
    vi.spyOn(crypto.subtle, 'digest').mockRejectedValueOnce(new TypeError('no subtle'))
    await expect(getLoginQrcode(KNOWN_VERIFIER)).resolves.toStrictEqual(FAILURE)
    expect(relayFetch).not.toHaveBeenCalled()
  })
})

describe('revokeToken', () => {
  it('sends nothing when there was no token to end', async () => {
    await expect(revokeToken({ 'X-Auth-AppId': APP_ID })).resolves.toBeNull()
    expect(relayFetch).not.toHaveBeenCalled()
  })

  it('never rejects, whatever the service or the relay does', async () => {
    const headers = { 'X-Auth-AppId': APP_ID, Authorization: 'Bearer gone' }
    relayFetch.mockResolvedValue(answer({ code: 40400, message: '接口不存在', data: null }, 404))
    await expect(revokeToken(headers)).resolves.toMatchObject({ code: 40400 })
    relayFetch.mockRejectedValue('Network Error: Io Error: Connection refused')
    await expect(revokeToken(headers)).resolves.toStrictEqual(FAILURE)
  })
})

describe('log', () => {
  it('forwards only its first argument as msg', () => {
    log('first', 'second')
    expect(invokeCommand.mock.calls).toEqual([['log', { msg: 'first' }]])
  })

  it('never affects the request when the log command fails', async () => {
    const data = { code: 0, message: 'ok' }
    relayFetch.mockResolvedValue(answer(data))
    invokeCommand.mockRejectedValue('command log not found')
    await expect(getLoginQrcode()).resolves.toBe(data)
    invokeCommand.mockImplementation(() => {
      throw new Error('no host')
    })
    await expect(getLoginQrcode()).resolves.toBe(data)
    relayFetch.mockRejectedValue('Network Error: x: x')
    await expect(getLoginQrcode()).resolves.toStrictEqual(FAILURE)
  })

  it('is not awaited', async () => {
    invokeCommand.mockReturnValue(new Promise(() => {})) // the host never answers
    const data = { code: 0, message: 'ok' }
    relayFetch.mockResolvedValue(answer(data))
    await expect(getLoginQrcode()).resolves.toBe(data)
  })
})

describe('publishes and deletes in flight', () => {
  // The relay's answers, released one by one from the test.
  function heldRelay() {
    const waiting = []
    relayFetch.mockImplementation(() => new Promise((resolve) => waiting.push(resolve)))
    return (data) => waiting.shift()(answer(data))
  }
  const settled = (promise) => {
    const state = { done: false }
    promise.then(() => (state.done = true))
    return state
  }
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0))

  it('are waited for: whenNoWrites resolves once the last of them has an answer, whatever it says', async () => {
    await whenNoWrites()
    const release = heldRelay()
    const created = createNote('a')
    const deleted = deleteNote(3)
    const idle = settled(whenNoWrites())
    await tick()
    release({ code: 0, message: 'ok', data: { id: 1, content: 'a', created_at: 't' } })
    await created
    await tick()
    expect(idle.done).toBe(false)
    release({ code: 40004, message: 'no such note' })
    await deleted
    await tick()
    expect(idle.done).toBe(true)
    // A list request on its way is no write.
    getNoteList(0)
    const listing = settled(whenNoWrites())
    await tick()
    expect(listing.done).toBe(true)
  })

  it('are told to listeners only when the service accepted them', async () => {
    const told = []
    const stop = onNoteWrite((what) => told.push(what))
    const note = { id: 4, content: 'x', created_at: 't' }
    relayFetch.mockResolvedValueOnce(answer({ code: 0, message: 'ok', data: note }))
    await createNote('x')
    relayFetch.mockResolvedValueOnce(answer({ code: 40001, message: 'refused' }))
    await createNote('y')
    relayFetch.mockRejectedValueOnce('Network Error')
    await deleteNote(4)
    relayFetch.mockResolvedValueOnce(answer({ code: 0, message: 'ok', data: null }))
    await deleteNote(4)
    stop()
    relayFetch.mockResolvedValueOnce(answer({ code: 0, message: 'ok', data: null }))
    await deleteNote(5)
    expect(told).toEqual([{ created: note }, { deleted: 4 }])
  })

  it('a request the relay could not deliver is told as the service out of reach', async () => {
    const failures = vi.fn()
    const stop = onServiceFailure(failures)
    relayFetch.mockRejectedValueOnce('Network Error')
    await getNoteList(0)
    relayFetch.mockResolvedValueOnce(answer({ code: 401, message: 'expired' }))
    await getNoteList(0)
    stop()
    expect(failures).toHaveBeenCalledTimes(1)
  })
})

describe('toNote and toNotes', () => {
  it('turn service notes into Notes, keeping the order', () => {
    const a = { id: 7, content: 'A', created_at: '2024-01-02 03:04' }
    const b = { id: 'x8', content: '', created_at: 'yesterday' }
    expect(toNote(a)).toStrictEqual({ id: 7, ctime: { timestamp: 0, text: '2024-01-02 03:04' }, text: { content: 'A' } })
    expect(toNotes([a, b]).map((n) => n.id)).toEqual([7, 'x8'])
    expect(toNotes([b])[0]).toStrictEqual({ id: 'x8', ctime: { timestamp: 0, text: 'yesterday' }, text: { content: '' } })
  })
})
