// Where the keyboard focus goes after each action: a user without a pointer
// must never be left on the page's body.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { PROFILE, captureConsole, ok, renderApp, resetClient, serviceNote } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
  Element.prototype.scrollIntoView = vi.fn()
})

afterEach(() => {
  delete Element.prototype.scrollIntoView
})

const cards = (container) => [...container.querySelectorAll('div.notes > .item')]
const settingsOf = (card) => within(card).getByRole('button', { name: 'settings' })
const composer = () => screen.getByRole('textbox', { name: '记录你此刻的想法...' })

async function showList(serviceNotes) {
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
  vi.mocked(client.getNoteList).mockResolvedValue(ok(serviceNotes))
  const view = renderApp()
  await waitFor(() => expect(cards(view.container)).toHaveLength(serviceNotes.length))
  return view
}

// Opens a card's menu from the keyboard (its menu item takes the focus) and
// deletes with Enter.
async function deleteByKeyboard(card, remaining) {
  settingsOf(card).focus()
  fireEvent.keyDown(settingsOf(card), { key: 'Enter' })
  fireEvent.click(settingsOf(card))
  const item = await screen.findByRole('menuitem', { name: '删除' })
  await waitFor(() => expect(item).toHaveFocus())
  fireEvent.keyDown(item, { key: 'Enter' })
  fireEvent.click(item)
  await waitFor(() => expect(cards(document.body)).toHaveLength(remaining))
}

describe('focus after a delete', () => {
  it.each([
    // newest first on screen: ids 3, 2, 1
    ['the next card', 0, (container) => settingsOf(cards(container)[0])],
    ['the composer after the last card', 2, () => composer()],
  ])('moves to %s', async (_, index, expected) => {
    vi.mocked(client.deleteNote).mockResolvedValue(ok(null))
    const { container } = await showList([serviceNote(1), serviceNote(2), serviceNote(3)])
    const rest = [serviceNote(1), serviceNote(2), serviceNote(3)].filter((_, i) => i !== 2 - index)
    vi.mocked(client.getNoteList).mockResolvedValue(ok(rest))
    await deleteByKeyboard(cards(container)[index], 2)
    await waitFor(() => expect(expected(container)).toHaveFocus())
    // Still there once the reload has landed.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)))
    expect(expected(container)).toHaveFocus()
  })

  it('leaves the focus alone when the user has moved on meanwhile', async () => {
    let answer
    vi.mocked(client.deleteNote).mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const { container } = await showList([serviceNote(1), serviceNote(2)])
    fireEvent.click(settingsOf(cards(container)[0]))
    fireEvent.click(await screen.findByRole('menuitem', { name: '删除' }))
    fireEvent.keyDown(screen.getByRole('menuitem', { name: '删除' }), { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('menuitem')).toBeNull())
    const other = settingsOf(cards(container)[1])
    other.focus()
    vi.mocked(client.getNoteList).mockResolvedValue(ok([serviceNote(1)]))
    await act(async () => answer(ok(null)))
    await waitFor(() => expect(cards(container)).toHaveLength(1))
    expect(other).toHaveFocus()
  })
})

describe('focus and the alert dialog', () => {
  it('starts on "知道了", closes with Enter or Escape, and goes back to the composer', async () => {
    await showList([])
    for (const close of [
      (button) => fireEvent.click(button), // Enter on a native button is a click
      () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' }),
    ]) {
      composer().focus()
      fireEvent.keyDown(composer(), { key: 'Enter', code: 'Enter' })
      const dialog = await screen.findByRole('dialog', { name: '提示' })
      expect(dialog).toHaveAccessibleDescription('内容不能为空')
      const button = within(dialog).getByRole('button', { name: '知道了' })
      await waitFor(() => expect(button).toHaveFocus())
      close(button)
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
      expect(composer()).toHaveFocus()
    }
  })

  it('goes back to the open card menu after a failed delete', async () => {
    vi.mocked(client.deleteNote).mockResolvedValue({ code: 1002, message: '笔记不存在' })
    const { container } = await showList([serviceNote(1)])
    settingsOf(cards(container)[0]).focus()
    fireEvent.click(settingsOf(cards(container)[0]))
    const item = await screen.findByRole('menuitem', { name: '删除' })
    await waitFor(() => expect(item).toHaveFocus())
    fireEvent.click(item)
    const button = await screen.findByRole('button', { name: '知道了' })
    await waitFor(() => expect(button).toHaveFocus())
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(item).toHaveFocus()
  })
})

describe('focus and the account menu', () => {
  it('returns to the avatar button after signing out', async () => {
    await showList([serviceNote(1)])
    const avatar = screen.getByRole('button', { name: 'menu' })
    avatar.focus()
    fireEvent.click(avatar)
    // The menu opens with the keyboard on its first item.
    const first = await screen.findByRole('menuitem', { name: '导出笔记' })
    await waitFor(() => expect(first).toHaveFocus())
    fireEvent.click(screen.getByRole('menuitem', { name: '退出登录' }))
    await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })
    await waitFor(() => expect(avatar).toHaveFocus())
  })
})

describe('announcements', () => {
  it('reads a published note out through a polite live region', async () => {
    vi.mocked(client.createNote).mockResolvedValue(ok(serviceNote(9, 'a new thought')))
    await showList([])
    const status = screen.getByRole('status')
    expect(status).toBeEmptyDOMElement()
    fireEvent.change(composer(), { target: { value: 'a new thought' } })
    fireEvent.keyDown(composer(), { key: 'Enter', code: 'Enter' })
    await waitFor(() => expect(status).toHaveTextContent('a new thought'))
  })
})
