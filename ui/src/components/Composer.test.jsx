import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import AlertDialog from './AlertDialog.jsx'
import Composer from './Composer.jsx'
import {
  FAILURE,
  PROFILE,
  captureConsole,
  deferred,
  ok,
  renderApp,
  renderWithStore,
  resetClient,
  serviceNote,
} from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

let log
beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  log = captureConsole()
})

// Found even behind the modal dialog, which hides the page from the a11y tree.
const field = () => screen.getByRole('textbox', { name: '记录你此刻的想法...', hidden: true })
const type = (text) => fireEvent.change(field(), { target: { value: text } })
const pressEnter = (init = {}) => fireEvent.keyDown(field(), { key: 'Enter', code: 'Enter', keyCode: 13, ...init })
// Each publish is named by a key of its own (a UUID).
const KEY = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/
const keys = () => client.createNote.mock.calls.map(([, key]) => key)
const texts = () => client.createNote.mock.calls.map(([text]) => text)
const contents = (container) =>
  [...container.querySelectorAll('div.notes > .item .MuiTypography-body2')].map((el) => el.textContent)

async function showComposer(serviceNotes = []) {
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
  vi.mocked(client.getNoteList).mockResolvedValue(ok(serviceNotes))
  const view = renderApp()
  await screen.findByRole('textbox', { name: '记录你此刻的想法...' })
  await waitFor(() => expect(contents(view.container)).toHaveLength(serviceNotes.length))
  return view
}

describe('composer keys', () => {
  it('is an outlined multi-line field in div.input, focused at creation', async () => {
    const { container } = await showComposer()
    expect(field()).toHaveFocus()
    expect(field().tagName).toBe('TEXTAREA')
    expect(container.querySelector('footer > div.input > .input .MuiOutlinedInput-root')).toContainElement(field())
  })

  it.each([
    { key: 'Enter', init: {}, publishes: true },
    { key: 'Shift+Enter', init: { shiftKey: true }, publishes: false },
    { key: 'the keypad Enter', init: { code: 'NumpadEnter' }, publishes: false },
    { key: 'Enter confirming an input-method candidate', init: { isComposing: true, keyCode: 229 }, publishes: false },
    { key: 'Enter with keyCode 229 once isComposing is over (WebKit)', init: { keyCode: 229 }, publishes: false },
    { key: 'Enter flagged isComposing', init: { isComposing: true }, publishes: false },
  ])('$key publishes: $publishes', async ({ init, publishes }) => {
    await showComposer()
    type('hello')
    const notPrevented = pressEnter(init)
    // A key that doesn't publish keeps its default: the line break.
    expect(notPrevented).toBe(!publishes)
    expect(client.createNote).toHaveBeenCalledTimes(publishes ? 1 : 0)
  })
})

describe('composer submit', () => {
  it('asks to sign in first when nobody is signed in', async () => {
    renderWithStore(
      <>
        <AlertDialog />
        <Composer />
      </>,
    )
    type('hello')
    pressEnter()
    expect(await screen.findByRole('dialog')).toHaveAccessibleDescription('请先登录')
    expect(client.createNote).not.toHaveBeenCalled()
  })

  it.each([
    ['empty', ''],
    ['spaces and line breaks', '  \n \t\n '],
  ])('refuses %s text', async (_, text) => {
    await showComposer()
    type(text)
    pressEnter()
    expect(await screen.findByRole('dialog')).toHaveAccessibleDescription('内容不能为空')
    expect(client.createNote).not.toHaveBeenCalled()
  })

  it('publishes the text untrimmed under a key, appends the note, empties the field and keeps its focus', async () => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    vi.mocked(client.createNote).mockResolvedValue(ok(serviceNote(2, '  new one \n')))
    type('  new one \n')
    pressEnter()

    await waitFor(() => expect(contents(container)).toEqual(['old', '  new one \n']))
    expect(client.createNote).toHaveBeenCalledWith('  new one \n', expect.stringMatching(KEY))
    expect(field()).toHaveValue('')
    expect(field()).toHaveFocus()
    expect(log).toHaveBeenCalledWith('request create note', '  new one \n', 0, 'ok', serviceNote(2, '  new one \n'))
  })

  it('sends one note for a held-down Enter and for the same text again while it is in flight', async () => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    const answer = deferred()
    vi.mocked(client.createNote).mockReturnValue(answer.promise)
    type('once')
    pressEnter()
    // Auto-repeat: no note, and no line break either.
    expect(pressEnter({ repeat: true })).toBe(false)
    pressEnter()
    expect(texts()).toEqual(['once'])

    await act(async () => answer.resolve(ok(serviceNote(2, 'once'))))
    await waitFor(() => expect(contents(container)).toEqual(['old', 'once']))
    expect(field()).toHaveValue('')
  })

  it('publishes another text at once while the first is in flight', async () => {
    await showComposer()
    vi.mocked(client.createNote).mockReturnValue(new Promise(() => {}))
    type('first')
    pressEnter()
    type('second')
    pressEnter()
    type('first')
    pressEnter() // still in flight: the same intent
    expect(texts()).toEqual(['first', 'second'])
    const [first, second] = keys()
    expect(first).toMatch(KEY)
    expect(second).toMatch(KEY)
    expect(second).not.toBe(first)
  })

  it('names two publishes of the same text, one after the other, with different keys', async () => {
    const { container } = await showComposer()
    vi.mocked(client.createNote).mockImplementation(async (text) => ok(serviceNote(client.createNote.mock.calls.length, text)))
    for (const shown of [['same'], ['same', 'same']]) {
      type('same')
      pressEnter()
      await waitFor(() => expect(contents(container)).toEqual(shown))
    }
    expect(texts()).toEqual(['same', 'same'])
    const [first, second] = keys()
    expect(first).toMatch(KEY)
    expect(second).toMatch(KEY)
    expect(second).not.toBe(first)
  })

  // A is published, the user edits the field (to B or to nothing) and maybe
  // publishes B too; the answers come in either order.
  it.each([
    { name: 'A ok, field still A', edit: null, a: 'ok', b: null, value: '', dialog: null, shown: ['A'] },
    { name: 'A ok, B typed meanwhile', edit: 'B', a: 'ok', b: null, value: 'B', dialog: null, shown: ['A'] },
    { name: 'A ok, B sent and fails', edit: 'B', a: 'ok', b: 'fail', value: 'B', dialog: '发布失败：内容过长', shown: ['A'] },
    { name: 'B fails first, then A ok', edit: 'B', a: 'ok', b: 'fail', bFirst: true, value: 'B', dialog: '发布失败：内容过长', shown: ['A'] },
    { name: 'A ok, B sent and ok', edit: 'B', a: 'ok', b: 'ok', value: '', dialog: null, shown: ['A', 'B'] },
    { name: 'B ok first, then A ok', edit: 'B', a: 'ok', b: 'ok', bFirst: true, value: '', dialog: null, shown: ['B', 'A'] },
    { name: 'A fails, B typed meanwhile', edit: 'B', a: 'fail', b: null, value: 'B', dialog: '发布失败：内容过长', shown: [] },
  ])('$name: the field holds "$value"', async ({ edit, a, b, bFirst, value, dialog, shown }) => {
    const { container } = await showComposer()
    const answers = { A: deferred(), B: deferred() }
    vi.mocked(client.createNote).mockImplementation((text) => answers[text].promise)
    const settle = (text, outcome) =>
      act(async () =>
        answers[text].resolve(outcome === 'ok' ? ok(serviceNote(text === 'A' ? 1 : 2, text)) : { code: 40001, message: '内容过长' }),
      )
    type('A')
    pressEnter()
    if (edit !== null) type(edit)
    if (b !== null) pressEnter()
    if (b !== null && bFirst) await settle('B', b)
    await settle('A', a)
    if (b !== null && !bFirst) await settle('B', b)

    await waitFor(() => expect(contents(container)).toEqual(shown))
    expect(field()).toHaveValue(value)
    if (dialog) expect(await screen.findByRole('dialog')).toHaveAccessibleDescription(dialog)
    else expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('leaves the focus where the user put it while a publish was in flight', async () => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    const answer = deferred()
    vi.mocked(client.createNote).mockReturnValue(answer.promise)
    type('sent')
    pressEnter()
    const menuButton = container.querySelector('.notes button[aria-label=settings]')
    menuButton.focus()
    await act(async () => answer.resolve(ok(serviceNote(2, 'sent'))))
    await waitFor(() => expect(field()).toHaveValue(''))
    expect(menuButton).toHaveFocus()
  })

  it.each([
    ['the service message', { code: 1001, message: '内容过长' }, '发布失败：内容过长'],
    ['a relay failure', FAILURE, '发布失败：request error'],
    ['no message', { code: 3 }, '发布失败：'],
    ['success without data', { code: 0, message: 'ok', data: null }, '发布失败：ok'],
    ['an error page as text', 'Bad Gateway', '发布失败：'],
  ])('reports a failure with %s and keeps the text', async (_, answer, text) => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    vi.mocked(client.createNote).mockResolvedValue(answer)
    type('keep me')
    pressEnter()
    expect(await screen.findByRole('dialog')).toHaveAccessibleDescription(text)
    expect(field()).toHaveValue('keep me')
    expect(contents(container)).toEqual(['old'])
  })
})

describe('composer draft', () => {
  const DRAFT_KEY = `composer_draft:${PROFILE.id}`
  const sleep = (ms) => act(() => new Promise((resolve) => setTimeout(resolve, ms)))

  it('keeps the text in local storage shortly after a change and restores it in a new composer', async () => {
    const { unmount } = await showComposer()
    type('half a thought')
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull()
    await waitFor(() => expect(localStorage.getItem(DRAFT_KEY)).toBe('half a thought'), { timeout: 1000 })
    unmount()

    await showComposer()
    expect(field()).toHaveValue('half a thought')
  })

  it('is kept per user: another account starts empty', async () => {
    localStorage.setItem('composer_draft:99', 'not yours')
    await showComposer()
    expect(field()).toHaveValue('')
  })

  it('is removed by a successful publish and kept by a failed one', async () => {
    localStorage.setItem(DRAFT_KEY, 'restored')
    await showComposer()
    expect(field()).toHaveValue('restored')
    vi.mocked(client.createNote).mockResolvedValueOnce(FAILURE)
    pressEnter()
    await screen.findByRole('dialog')
    expect(localStorage.getItem(DRAFT_KEY)).toBe('restored')

    vi.mocked(client.createNote).mockResolvedValueOnce(ok(serviceNote(1, 'restored')))
    pressEnter()
    await waitFor(() => expect(field()).toHaveValue(''))
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull()
    await sleep(400)
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull()
  })

  it('is removed by sign-out, even with a change not yet written', async () => {
    localStorage.setItem(DRAFT_KEY, 'restored')
    await showComposer()
    type('restored and more')
    fireEvent.click(screen.getByRole('button', { name: 'menu' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '退出登录' }))
    await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })
    await sleep(400)
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull()
  })
})
