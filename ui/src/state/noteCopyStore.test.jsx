// The local copy's life in the whole window: the real service client, store
// and providers over fake-indexeddb, with the host's relay played by a
// double that answers like the note service.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../host/invoke.js', () => ({ invokeCommand: vi.fn() }))
vi.mock('../host/relay.js', async (importOriginal) => ({
  ...(await importOriginal()),
  relayFetch: vi.fn(),
}))

import { invokeCommand } from '../host/invoke.js'
import { relayFetch } from '../host/relay.js'
import { saveToken } from '../service/token.js'
import { renderApp } from '../testing/testSupport.jsx'
import { NoteCopy, copyName } from './noteCopy.js'
import { rememberUser } from './lastUser.js'

const ANN = { id: 7, nickname: 'Ann', avatar_url: 'https://img.test/ann.png' }
const BOB = { id: 8, nickname: 'Bob', avatar_url: 'https://img.test/bob.png' }
const OFFLINE = '离线：显示本机保存的笔记'
const serviceNote = (id, content = `note ${id}`) => ({ id, content, created_at: `2024-05-01 10:${String(id).padStart(2, '0')}` })

// The service double: whose token is valid, each account's notes, pages
// of PAGE notes newest first; `down` makes every request fail in the relay;
// `hold` keeps answers to paths until released.
const PAGE = 3
let svc
function resetService() {
  svc = { user: ANN, notes: { 7: [], 8: [] }, down: false, held: new Map(), nextId: 100 }
}
// Holds the list pages older than the first (the background fill's) until
// released.
function holdOlderPages() {
  let release
  svc.olderGate = new Promise((resolve) => (release = resolve))
  return () => {
    svc.olderGate = null
    release()
  }
}
function hold(path) {
  let release
  const gate = new Promise((resolve) => (release = resolve))
  svc.held.set(path, gate)
  return () => {
    svc.held.delete(path)
    release()
  }
}
async function answer(url, options) {
  const { pathname, searchParams } = new URL(url)
  if (svc.held.has(pathname)) await svc.held.get(pathname)
  if (svc.olderGate && pathname === '/note/get-note-list' && searchParams.get('lastId') !== '0') await svc.olderGate
  if (svc.down) throw 'Network Error: Io Error: Connection refused'
  const mine = svc.notes[svc.user.id]
  const body = options?.body?.payload
  switch (pathname) {
    case '/note/get-user-profile':
      return { code: 0, message: 'ok', data: svc.user }
    case '/note/get-note-list': {
      const lastId = Number(searchParams.get('lastId'))
      const older = mine.filter((n) => lastId === 0 || n.id < lastId).sort((a, b) => b.id - a.id)
      return { code: 0, message: 'ok', data: older.slice(0, PAGE) }
    }
    case '/note/create-note': {
      const note = serviceNote(svc.nextId++, body.content)
      mine.push(note)
      return { code: 0, message: 'ok', data: note }
    }
    case '/note/delete-note':
      svc.notes[svc.user.id] = mine.filter((n) => n.id !== body.id)
      return { code: 0, message: 'ok', data: null }
    case '/note/revoke-token':
      return { code: 0, message: 'ok', data: null }
    case '/note/check-login-ticket':
      return svc.approved
        ? { code: 0, message: 'ok', data: { token: `tok-${svc.user.id}`, expires_at: Date.now() / 1000 + 3600 } }
        : { code: 1, message: 'waiting' }
    case '/note/get-login-qrcode':
      return { code: 0, message: 'ok', data: { ticket: 't', qrcode_url: 'https://qr.test/t.png' } }
    default:
      return { code: 404, message: 'no such path' }
  }
}

const cardTexts = () =>
  [...document.querySelectorAll('div.notes > .item')].map((card) => card.querySelector('.MuiCardContent-root').textContent)
const findField = () => screen.queryByRole('textbox', { name: '查找笔记' })
const pressFind = () => fireEvent.keyDown(document.body, { key: 'f', code: 'KeyF', ctrlKey: true })
const copied = async (userId) => {
  const { copy, records, complete } = await NoteCopy.open(userId)
  copy?.close()
  return { contents: records.map((r) => r.content), complete }
}
const databases = async () => (await indexedDB.databases()).map((db) => db.name)

// Signed in as `profile` when the window last closed, its copy holding `notes`.
async function lastSession(profile, notes, { complete = true } = {}) {
  saveToken('tok', Date.now() / 1000 + 3600)
  rememberUser(profile)
  const { copy } = await NoteCopy.open(profile.id)
  await copy.put(notes)
  if (complete) await copy.settle(new Set(notes.map((n) => n.id)))
  copy.close()
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory()
  localStorage.clear()
  resetService()
  invokeCommand.mockReset()
  invokeCommand.mockResolvedValue(null)
  relayFetch.mockReset()
  relayFetch.mockImplementation(async (url, options) => ({ status: 200, ok: true, headers: {}, rawHeaders: {}, data: await answer(url, options) }))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  Element.prototype.scrollIntoView = vi.fn()
})
afterEach(() => {
  vi.restoreAllMocks()
  delete Element.prototype.scrollIntoView
})

describe('the local copy in the window', () => {
  it('shows the copy at launch before the service answers; the service\'s list then takes its place', async () => {
    await lastSession(ANN, [serviceNote(1, 'kept 1'), serviceNote(2, 'kept 2'), serviceNote(3, 'deleted elsewhere')])
    svc.notes[7] = [serviceNote(1, 'kept 1'), serviceNote(2, 'kept 2'), serviceNote(4, 'new elsewhere')]
    const releaseList = hold('/note/get-note-list')
    const releaseProfile = hold('/note/get-user-profile')
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['kept 1', 'kept 2', 'deleted elsewhere']))
    expect(screen.getByRole('textbox', { name: '记录你此刻的想法...' })).toBeInTheDocument()
    releaseProfile()
    releaseList()
    await waitFor(() => expect(cardTexts()).toEqual(['kept 1', 'kept 2', 'new elsewhere']))
    // The background pass then drops from the copy what was deleted elsewhere.
    await waitFor(async () => expect((await copied(7)).contents).toEqual(['kept 1', 'kept 2', 'new elsewhere']))
  })

  it('reads the copy with a notice while the service cannot be reached, and finds in it', async () => {
    await lastSession(ANN, [serviceNote(1, 'milk tea'), serviceNote(2, 'bread'), serviceNote(3, 'MILK shake')])
    svc.down = true
    const user = userEvent.setup()
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['milk tea', 'bread', 'MILK shake']))
    expect(await screen.findByText(OFFLINE)).toHaveAttribute('role', 'status')
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    await user.keyboard('milk')
    expect(cardTexts()).toEqual(['milk tea', 'MILK shake'])
    // Reached again (the fill asks again after its wait): the notice goes.
    svc.down = false
    await waitFor(() => expect(screen.queryByText(OFFLINE)).toBeNull(), { timeout: 10000 })
  })

  it('finds notes never loaded on screen, saying how far it got while older ones load', async () => {
    svc.notes[7] = [
      serviceNote(1, 'oldest'),
      serviceNote(2, 'old #读书 note'),
      serviceNote(3, 'three'),
      serviceNote(4, 'four'),
      serviceNote(5, '#读书会 周六'),
      serviceNote(6, 'six'),
      serviceNote(7, 'new #读书'),
      serviceNote(8, 'eight'),
    ]
    await lastSession(ANN, [], { complete: false })
    const release = holdOlderPages()
    const user = userEvent.setup()
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['six', 'new #读书', 'eight']))
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    await user.keyboard('读书')
    expect(cardTexts()).toEqual(['new #读书'])
    const search = screen.getByRole('search')
    const [count, progress] = within(search).getAllByRole('status')
    expect(count).toHaveTextContent('1 条匹配')
    expect(progress).toHaveTextContent('已查找 3 条，正在载入更早的笔记…')
    expect(document.querySelector('div.notes mark').textContent).toBe('读书')

    release()
    await waitFor(() => expect(cardTexts()).toEqual(['old #读书 note', '#读书会 周六', 'new #读书']))
    expect(count).toHaveTextContent('3 条匹配')
    await waitFor(() => expect(progress).toHaveTextContent(''))
    await user.clear(findField())
    await user.keyboard('OLDEST')
    expect(cardTexts()).toEqual(['oldest'])

    // Esc: back to the list as it was, the older notes still off screen.
    await user.keyboard('{Escape}')
    expect(cardTexts()).toEqual(['six', 'new #读书', 'eight'])

    // A tag reached with Tab and activated with Enter finds exactly its notes.
    const card = document.querySelectorAll('div.notes > .item')[1]
    within(card).getByRole('button', { name: 'settings' }).focus()
    await user.tab()
    expect(within(card).getByRole('button', { name: '#读书' })).toHaveFocus()
    await user.keyboard('{Enter}')
    await waitFor(() => expect(findField()).toHaveValue('#读书'))
    expect(findField()).toHaveFocus()
    expect(cardTexts()).toEqual(['old #读书 note', 'new #读书'])
    expect(within(screen.getByRole('search')).getAllByRole('status')[0]).toHaveTextContent('2 条匹配')

    // Space on a tag in a found card does the same.
    await user.clear(findField())
    await user.keyboard('周六')
    const found = document.querySelector('div.notes > .item')
    within(found).getByRole('button', { name: '#读书会' }).focus()
    await user.keyboard(' ')
    await waitFor(() => expect(findField()).toHaveValue('#读书会'))
    expect(cardTexts()).toEqual(['#读书会 周六'])
  })

  it('keeps the copy current with what the window publishes and deletes', async () => {
    svc.notes[7] = [serviceNote(1, 'first')]
    await lastSession(ANN, [])
    const user = userEvent.setup()
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['first']))
    await user.type(screen.getByRole('textbox', { name: '记录你此刻的想法...' }), 'second{Enter}')
    await waitFor(() => expect(cardTexts()).toEqual(['first', 'second']))
    await waitFor(async () => expect((await copied(7)).contents).toEqual(['first', 'second']))

    const card = document.querySelectorAll('div.notes > .item')[0]
    await user.click(within(card).getByRole('button', { name: 'settings' }))
    await user.click(await screen.findByRole('menuitem', { name: '删除' }))
    await waitFor(() => expect(cardTexts()).toEqual(['second']))
    await waitFor(async () => expect((await copied(7)).contents).toEqual(['second']))
  })

  it('is deleted with the rest of the account at sign-out, and the next account never shows a note of it', async () => {
    svc.notes[7] = [serviceNote(1, 'ann secret'), serviceNote(2, 'ann #diary')]
    svc.notes[8] = [serviceNote(3, 'bob note')]
    await lastSession(ANN, [serviceNote(1, 'ann secret')])
    const user = userEvent.setup()
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['ann secret', 'ann #diary']))
    await waitFor(async () => expect((await copied(7)).complete).toBe(true))

    await user.click(screen.getByRole('button', { name: 'menu' }))
    await user.click(await screen.findByRole('menuitem', { name: '退出登录' }))
    await screen.findByRole('img', { name: 'login_qrcode' })
    await waitFor(async () => expect(await databases()).toEqual([]))
    expect(localStorage.getItem('last_user')).toBeNull()

    // Bob signs in next: at no moment does the window show Ann's text, and
    // his search finds none of it.
    const seen = []
    const observer = new MutationObserver(() => seen.push(document.body.textContent))
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    svc.user = BOB
    svc.approved = true
    await waitFor(() => expect(cardTexts()).toEqual(['bob note']), { timeout: 10000 })
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    await user.keyboard('ann')
    expect(cardTexts()).toEqual([])
    observer.disconnect()
    expect(seen.length).toBeGreaterThan(0)
    expect(seen.filter((text) => text.includes('ann secret') || text.includes('#diary'))).toEqual([])
    await waitFor(async () => expect(await databases()).toEqual([copyName(8)]))
  })

  it('drops a copy it cannot read and builds it again from the service, the window unhindered', async () => {
    saveToken('tok', Date.now() / 1000 + 3600)
    rememberUser(ANN)
    const damaged = await new Promise((resolve) => {
      const request = indexedDB.open(copyName(7), 1)
      request.onupgradeneeded = () => request.result.createObjectStore('notes', { keyPath: 'id' }).put({ id: 1, content: null })
      request.onsuccess = () => resolve(request.result)
    })
    damaged.close()
    svc.notes[7] = [serviceNote(1, 'one'), serviceNote(2, 'two'), serviceNote(3, 'three'), serviceNote(4, 'four')]
    renderApp()
    await waitFor(() => expect(cardTexts()).toEqual(['two', 'three', 'four']))
    await waitFor(async () => expect(await copied(7)).toEqual({ contents: ['one', 'two', 'three', 'four'], complete: true }))
  })
})
