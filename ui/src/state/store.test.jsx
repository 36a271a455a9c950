import { StrictMode } from 'react'
import { act, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../host/invoke.js', () => ({ invokeCommand: vi.fn() }))
vi.mock('../host/relay.js', async (importOriginal) => ({
  ...(await importOriginal()),
  relayFetch: vi.fn(),
}))

import { invokeCommand } from '../host/invoke.js'
import { relayFetch } from '../host/relay.js'
import { isSignedIn, StoreProvider, useNotes, useStore } from './store.jsx'

const PROFILE_URL = 'https://notes.test/note/get-user-profile'
const LIST_URL = 'https://notes.test/note/get-note-list?lastId=0'

// The service double: path → envelope (or a rejection text via `reject`).
let answers
function reject(text) {
  return { reject: text }
}
function relayAnswering() {
  relayFetch.mockImplementation(async (url) => {
    const path = new URL(url).pathname
    if (!(path in answers)) throw new Error(`unexpected request ${url}`)
    const answer = answers[path]
    if (answer && answer.reject !== undefined) throw answer.reject
    return { status: 200, ok: true, headers: {}, rawHeaders: {}, data: answer }
  })
}

// The latest store value seen by a consumer.
let store
function Probe() {
  store = { ...useStore(), notes: useNotes() }
  return <p data-testid="dialog">{`${store.isDialogOpen}:${store.dialogText}`}</p>
}

let consoleLog
beforeEach(() => {
  store = undefined
  window.localStorage.clear()
  invokeCommand.mockReset()
  invokeCommand.mockResolvedValue(null)
  relayFetch.mockReset()
  answers = { '/note/get-user-profile': { code: 401, message: 'not signed in' } }
  relayAnswering()
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  consoleLog.mockRestore()
})

function profileChecks() {
  return relayFetch.mock.calls.filter(([url]) => url === PROFILE_URL).length
}

function checkLoginLines() {
  return consoleLog.mock.calls.filter(([first]) => first === 'check login').length
}

// Renders the store and waits until its start-up profile check is done.
async function startStore(profileAnswer, wrap = (tree) => tree) {
  if (profileAnswer !== undefined) answers['/note/get-user-profile'] = profileAnswer
  render(wrap(<StoreProvider><Probe /></StoreProvider>))
  await waitFor(() => expect(checkLoginLines()).toBe(1))
}

async function checkAgain(profileAnswer) {
  answers['/note/get-user-profile'] = profileAnswer
  await act(() => store.checkLogin())
}

describe('store value', () => {
  it('holds exactly the state and operations, with their initial values', async () => {
    await startStore()
    expect(Object.keys(store).sort()).toEqual(
      ['checkLogin', 'dialogAction', 'dialogText', 'fetchNotes', 'hideDialog', 'hideSignInNotice', 'isDialogOpen',
        'isListLoaded', 'notes', 'setNotes', 'setUser', 'showCopy', 'showDialog', 'signInNotice', 'user'].sort(),
    )
    expect(store.signInNotice).toBeNull()
    expect(store.dialogAction).toBeNull()
    expect(store.isListLoaded()).toBe(false)
    expect(store.isDialogOpen).toBe(false)
    expect(store.dialogText).toBe('')
    expect(store.user).toStrictEqual({})
    expect(store.notes).toStrictEqual([])
  })

  it.each([
    ['plainly', (tree) => tree],
    ['under StrictMode', (tree) => <StrictMode>{tree}</StrictMode>],
  ])('checks the login exactly once at start (%s)', async (_, wrap) => {
    await startStore(undefined, wrap)
    // Give a second (wrong) check the chance to run.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)))
    expect(profileChecks()).toBe(1)
  })
})

describe('checkLogin', () => {
  it('stores a profile with an id and writes the diagnostic line', async () => {
    const data = { id: 9, nickname: 'Ann', avatar_url: 'https://img.test/a.png' }
    await startStore({ code: 0, message: 'ok', data })
    expect(store.user).toStrictEqual(data)
    expect(isSignedIn(store.user)).toBe(true)
    expect(consoleLog).toHaveBeenCalledWith('check login', 0, 'ok', data)
  })

  it.each([
    { name: 'empty avatar gets the default', data: { id: 1, avatar_url: '' }, user: { id: 1, avatar_url: '/logo.png' } },
    { name: 'missing avatar stays missing', data: { id: 1, nickname: 'n' }, user: { id: 1, nickname: 'n' } },
    { name: 'null avatar stays null', data: { id: 1, avatar_url: null }, user: { id: 1, avatar_url: null } },
    { name: 'blank avatar stays blank', data: { id: 1, avatar_url: ' ' }, user: { id: 1, avatar_url: ' ' } },
  ])('$name', async ({ data, user }) => {
    await startStore({ code: 0, message: 'ok', data })
    expect(store.user).toStrictEqual(user)
  })

  // Answers that must not change `user`, whichever way it stands.
  const noProfile = [
    { name: 'data without id', answer: { code: 0, message: 'ok', data: { nickname: 'n', avatar_url: '' } } },
    { name: 'id 0', answer: { code: 0, message: 'ok', data: { id: 0 } } },
    { name: 'id empty', answer: { code: 0, message: 'ok', data: { id: '' } } },
    { name: 'data null', answer: { code: 0, message: 'ok', data: null } },
    { name: 'service error', answer: { code: 401, message: 'expired' } },
    { name: 'plain-text error body', answer: 'Bad Gateway' },
    { name: 'JSON null body', answer: null },
    { name: 'relay rejection', answer: reject('Network Error: Io Error: refused: Io Error: refused') },
  ]

  it.each(noProfile)('$name leaves a signed-out user signed out', async ({ answer }) => {
    await startStore(answer)
    expect(store.user).toStrictEqual({})
    expect(isSignedIn(store.user)).toBe(false)
  })

  it.each(noProfile)('$name leaves a signed-in user signed in', async ({ answer }) => {
    const profile = { id: 5, nickname: 'Bo', avatar_url: 'x.png' }
    await startStore({ code: 0, message: 'ok', data: profile })
    await checkAgain(answer)
    expect(store.user).toStrictEqual(profile)
  })

  describe('at a launch with the last account remembered', () => {
    const remembered = { id: 5, nickname: 'Bo', avatar_url: 'x.png' }
    beforeEach(() => {
      window.localStorage.setItem('user_token', `tok:::${Math.floor(Date.now() / 1000) + 3600}`)
      window.localStorage.setItem('last_user', JSON.stringify(remembered))
    })

    it('opens that account before the service answers', () => {
      relayFetch.mockImplementation(() => new Promise(() => {}))
      render(<StoreProvider><Probe /></StoreProvider>)
      expect(store.user).toStrictEqual(remembered)
    })

    it.each([
      ['an expired token', { code: 401, message: 'expired' }, {}],
      ['the service out of reach', reject('Network Error: Io Error: refused'), remembered],
      ['a plain-text error body', 'Bad Gateway', remembered],
      ['another account', { code: 0, message: 'ok', data: { id: 6, nickname: 'Cy', avatar_url: 'c.png' } }, { id: 6, nickname: 'Cy', avatar_url: 'c.png' }],
    ])('and %s answering, is left as the answer says', async (_, answer, user) => {
      await startStore(answer)
      expect(store.user).toStrictEqual(user)
      expect(JSON.parse(window.localStorage.getItem('last_user') ?? '{}')).toStrictEqual(user)
    })

    it('opens nobody without a valid token', () => {
      window.localStorage.setItem('user_token', `tok:::${Math.floor(Date.now() / 1000) - 1}`)
      relayFetch.mockImplementation(() => new Promise(() => {}))
      render(<StoreProvider><Probe /></StoreProvider>)
      expect(store.user).toStrictEqual({})
    })
  })

  it('sends the stored token', async () => {
    window.localStorage.setItem('user_token', `tok:::${Math.floor(Date.now() / 1000) + 3600}`)
    await startStore()
    expect(relayFetch.mock.calls[0][1].headers.Authorization).toBe('Bearer tok')
  })
})

describe('notes', () => {
  const serviceNote = (id) => ({ id, content: `text ${id}`, created_at: `time ${id}` })
  const note = (id) => ({ id, ctime: { timestamp: 0, text: `time ${id}` }, text: { content: `text ${id}` } })

  async function fetchWith(answer) {
    answers['/note/get-note-list'] = answer
    await act(() => store.fetchNotes(0))
  }

  it('shows the service order reversed and replaces the list whole', async () => {
    await startStore()
    const data = [serviceNote('A'), serviceNote('B'), serviceNote('C')]
    await fetchWith({ code: 0, message: 'ok', data })
    expect(store.notes).toStrictEqual([note('C'), note('B'), note('A')])
    expect(relayFetch.mock.calls.at(-1)[0]).toBe(LIST_URL)
    expect(consoleLog).toHaveBeenCalledWith('fetch notes:', 0, 0, 'ok', data)
    await fetchWith({ code: 0, message: 'ok', data: [serviceNote('D')] })
    expect(store.notes).toStrictEqual([note('D')])
    await fetchWith({ code: 0, message: 'ok', data: [] })
    expect(store.notes).toStrictEqual([])
  })

  it.each([
    { name: 'a non-zero code', answer: { code: 500, message: 'down', data: [serviceNote('X')] } },
    { name: 'data null', answer: { code: 0, message: 'ok', data: null } },
    { name: 'data missing', answer: { code: 0, message: 'ok' } },
    { name: 'data not a list', answer: { code: 0, message: 'ok', data: { id: 'X' } } },
    { name: 'an element that is not a note', answer: { code: 0, message: 'ok', data: [serviceNote('X'), null] } },
    { name: 'a plain-text error body', answer: 'Service Unavailable' },
    { name: 'a relay rejection', answer: reject('url not allowed on the configured scope: x') },
  ])('$name leaves the notes unchanged', async ({ answer }) => {
    await startStore()
    await fetchWith({ code: 0, message: 'ok', data: [serviceNote('A'), serviceNote('B')] })
    const before = store.notes
    await fetchWith(answer)
    expect(store.notes).toBe(before)
  })

  it('setNotes takes a list or an updater of the current list', async () => {
    await startStore()
    act(() => store.setNotes([note('A')]))
    act(() => {
      store.setNotes((current) => [...current, note('B')])
      store.setNotes((current) => [...current, note('C')])
    })
    expect(store.notes).toStrictEqual([note('A'), note('B'), note('C')])
  })
})

describe('dialog', () => {
  it('keeps the last text shown and empties it when hidden', async () => {
    await startStore()
    act(() => store.showDialog('发布失败：first'))
    act(() => store.showDialog('删除失败：second'))
    expect(screen.getByTestId('dialog')).toHaveTextContent('true:删除失败：second')
    act(() => store.hideDialog())
    expect(screen.getByTestId('dialog').textContent).toBe('false:')
    expect(store.dialogText).toBe('')
  })
})

describe('setUser and isSignedIn', () => {
  it('sign-out with an empty object signs the user out', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 3 } })
    act(() => store.setUser({}))
    expect(isSignedIn(store.user)).toBe(false)
  })

  it.each([
    [{}, false], [{ id: 0 }, false], [{ id: null }, false], [{ id: '' }, false],
    [null, false], [undefined, false], [{ id: 1 }, true], [{ id: 'u-1' }, true],
  ])('isSignedIn(%j) is %s', (user, expected) => {
    expect(isSignedIn(user)).toBe(expected)
  })
})

describe('answers that come too late', () => {
  const serviceNote = (id) => ({ id, content: `text ${id}`, created_at: `time ${id}` })
  const ids = () => store.notes.map((note) => note.id)
  // Every list request waits for the test to answer it.
  let pending
  function relayHoldingLists() {
    pending = []
    relayFetch.mockImplementation(async (url) => {
      const path = new URL(url).pathname
      if (path === '/note/get-note-list') {
        return new Promise((resolve) => pending.push((data) => resolve({ status: 200, ok: true, data })))
      }
      return { status: 200, ok: true, headers: {}, rawHeaders: {}, data: answers[path] }
    })
  }
  const list = (...noteIds) => ({ code: 0, message: 'ok', data: noteIds.map(serviceNote) })

  it('drops a reload answered after a newer one', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 1 } })
    relayHoldingLists()
    let first
    let second
    act(() => {
      first = store.fetchNotes(0)
      second = store.fetchNotes(0)
    })
    await act(async () => pending[1](list(3, 2, 1)))
    await act(async () => pending[0](list(1)))
    expect(await second).toBe(3)
    expect(await first).toBe(null)
    expect(ids()).toEqual([1, 2, 3])
  })

  it('keeps a note published during a reload, once', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 1 } })
    relayHoldingLists()
    act(() => {
      store.fetchNotes(0)
    })
    await act(async () => pending[0](list(1)))
    const append = (id) => act(() => store.setNotes((notes) => [...notes, { id, ctime: {}, text: {} }]))
    // Answered from before the note existed: the note stays.
    act(() => {
      store.fetchNotes(0)
    })
    await append(2)
    await act(async () => pending[1](list(1)))
    expect(ids()).toEqual([1, 2])
    // Answered after: the note is shown once.
    act(() => {
      store.fetchNotes(0)
    })
    await append(3)
    await act(async () => pending[2](list(3, 2, 1)))
    expect(ids()).toEqual([1, 2, 3])
  })

  it('sign-out empties the notes and nothing answered for the old account comes back', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 1, nickname: 'old' } })
    relayHoldingLists()
    act(() => {
      store.fetchNotes(0)
    })
    await act(async () => pending[0](list(1, 2)))
    act(() => {
      store.fetchNotes(0)
      store.fetchNotes(2)
    })
    act(() => store.setUser({}))
    expect(store.notes).toEqual([])
    await act(async () => pending[1](list(5, 4, 3)))
    await act(async () => pending[2](list(1)))
    expect(store.notes).toEqual([])
    // The next account starts from nothing, too.
    await checkAgain({ code: 0, message: 'ok', data: { id: 2, nickname: 'new' } })
    expect(store.user.nickname).toBe('new')
    expect(store.notes).toEqual([])
  })

  it('a profile answered after sign-out does not sign the old account back in', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 1 } })
    let answer
    relayFetch.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    let check
    act(() => {
      check = store.checkLogin()
    })
    act(() => store.setUser({}))
    await act(async () => answer({ status: 200, ok: true, data: { code: 0, message: 'ok', data: { id: 1 } } }))
    expect(await check).toEqual({ signedIn: false, code: 0 })
    expect(store.user).toStrictEqual({})
  })
})

describe('older pages', () => {
  const serviceNote = (id) => ({ id, content: `text ${id}`, created_at: `time ${id}` })
  const ids = () => store.notes.map((note) => note.id)
  const page = (...noteIds) => ({ code: 0, message: 'ok', data: noteIds.map(serviceNote) })

  it('puts an older page in front, counts only notes not shown, and reloads keep it', async () => {
    await startStore({ code: 0, message: 'ok', data: { id: 1 } })
    answers['/note/get-note-list'] = page(6, 5, 4)
    await act(() => store.fetchNotes(0))
    answers['/note/get-note-list'] = page(3, 2)
    expect(await act(() => store.fetchNotes(4))).toBe(2)
    expect(relayFetch.mock.calls.at(-1)[0]).toBe('https://notes.test/note/get-note-list?lastId=4')
    expect(ids()).toEqual([2, 3, 4, 5, 6])
    // A service that ignores lastId sends the newest page again.
    answers['/note/get-note-list'] = page(6, 5, 4)
    expect(await act(() => store.fetchNotes(2))).toBe(0)
    expect(ids()).toEqual([2, 3, 4, 5, 6])
    // A reload after a publish pushed 4 off the newest page keeps it.
    answers['/note/get-note-list'] = page(7, 6, 5)
    await act(() => store.fetchNotes(0))
    expect(ids()).toEqual([2, 3, 4, 5, 6, 7])
  })
})
