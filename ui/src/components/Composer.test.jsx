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
} from './testSupport.jsx'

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

  it('publishes the text untrimmed, appends the note, empties the field and keeps its focus', async () => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    vi.mocked(client.createNote).mockResolvedValue(ok(serviceNote(2, '  new one \n')))
    type('  new one \n')
    pressEnter()

    await waitFor(() => expect(contents(container)).toEqual(['old', '  new one \n']))
    expect(client.createNote).toHaveBeenCalledWith('  new one \n')
    expect(field()).toHaveValue('')
    expect(field()).toHaveFocus()
    expect(log).toHaveBeenCalledWith('request create note', '  new one \n', 0, 'ok', serviceNote(2, '  new one \n'))
  })

  it('publishes twice on a double Enter and appends both answers', async () => {
    const { container } = await showComposer([serviceNote(1, 'old')])
    const first = deferred()
    const second = deferred()
    vi.mocked(client.createNote).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    type('twice')
    pressEnter()
    pressEnter()
    expect(client.createNote.mock.calls).toEqual([['twice'], ['twice']])

    await act(async () => second.resolve(ok(serviceNote(3, 'twice (b)'))))
    await act(async () => first.resolve(ok(serviceNote(2, 'twice (a)'))))
    await waitFor(() => expect(contents(container)).toEqual(['old', 'twice (b)', 'twice (a)']))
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
