import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { ACTIVATE_EVENT } from '../state/composerFocus.js'
import { PROFILE, captureConsole, ok, renderApp, resetClient, serviceNote, stubLayout } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

let restoreLayout
beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
  Element.prototype.scrollIntoView = vi.fn()
  restoreLayout = stubLayout()
})
afterEach(() => {
  restoreLayout()
  delete Element.prototype.scrollIntoView
})

const NOTES = [
  serviceNote(1, 'Buy milk'),
  serviceNote(2, '明天开会'),
  serviceNote(3, 'MILK tea'),
  serviceNote(4, '会议纪要'),
]
const cardTexts = (container) =>
  [...container.querySelectorAll('div.notes > .item')].map((card) => card.querySelector('.MuiCardContent-root').textContent)
const findField = () => screen.queryByRole('textbox', { name: '查找笔记' })
const composer = () => screen.getByRole('textbox', { name: '记录你此刻的想法...' })
const count = () => screen.getByRole('search').querySelector('[role=status]').textContent
const pressFind = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'f', code: 'KeyF', ctrlKey: true })

async function signedInWith(notes) {
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
  vi.mocked(client.getNoteList).mockResolvedValue(ok(notes))
  const view = renderApp()
  await waitFor(() => expect(cardTexts(view.container)).toHaveLength(notes.length))
  return view
}

describe('find in notes', () => {
  it('opens with Ctrl+F, filters as typed, counts, and Esc clears, hides and returns to the composer', async () => {
    const user = userEvent.setup()
    const { container } = await signedInWith(NOTES)
    await user.type(composer(), 'half a thought')
    expect(findField()).toBeNull()

    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    expect(container.querySelector('.app')).toHaveClass('finding')
    expect(count()).toBe('')

    await user.keyboard('milk')
    expect(cardTexts(container)).toEqual(['MILK tea', 'Buy milk'])
    expect(count()).toBe('2 条匹配')
    await user.clear(findField())
    await user.keyboard('会')
    expect(cardTexts(container)).toEqual(['会议纪要', '明天开会'])
    await user.keyboard('x')
    expect(cardTexts(container)).toEqual([])
    expect(count()).toBe('0 条匹配')

    await user.keyboard('{Escape}')
    expect(findField()).toBeNull()
    expect(container.querySelector('.app')).not.toHaveClass('finding')
    expect(cardTexts(container)).toHaveLength(4)
    expect(composer()).toHaveFocus()
    expect(composer()).toHaveValue('half a thought')

    // Opened again, it starts empty.
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    expect(findField()).toHaveValue('')
  })

  it('filters nothing while an input method is composing, then filters the committed text', async () => {
    const { container } = await signedInWith(NOTES)
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    const field = findField()

    fireEvent.compositionStart(field)
    fireEvent.change(field, { target: { value: 'ka' } })
    fireEvent.change(field, { target: { value: 'kai' } })
    expect(cardTexts(container)).toHaveLength(4)
    expect(count()).toBe('')
    // Esc inside the composition belongs to the input method.
    fireEvent.keyDown(field, { key: 'Escape', keyCode: 229, isComposing: true })
    expect(findField()).not.toBeNull()

    fireEvent.change(field, { target: { value: '开' } })
    fireEvent.compositionEnd(field, { data: '开' })
    expect(cardTexts(container)).toEqual(['明天开会'])
    expect(count()).toBe('1 条匹配')
  })

  it('is reached again by Ctrl+F while open, closes with its button, and is gone after sign-out', async () => {
    const user = userEvent.setup()
    const { container } = await signedInWith(NOTES)
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    await user.keyboard('tea')
    await user.click(composer())
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    expect(findField()).toHaveValue('tea')

    await user.click(screen.getByRole('button', { name: '关闭查找' }))
    expect(findField()).toBeNull()
    expect(composer()).toHaveFocus()
    expect(cardTexts(container)).toHaveLength(4)

    pressFind()
    await waitFor(() => expect(findField()).not.toBeNull())
    await user.click(screen.getByRole('button', { name: 'menu' }))
    await user.click(await screen.findByRole('menuitem', { name: '退出登录' }))
    await waitFor(() => expect(screen.queryByRole('search')).toBeNull())
    pressFind()
    expect(screen.queryByRole('search')).toBeNull()
  })

  it('puts the keyboard back in the composer, text untouched, when the host says the app was launched again', async () => {
    const user = userEvent.setup()
    await signedInWith(NOTES)
    await user.type(composer(), 'draft')
    pressFind()
    await waitFor(() => expect(findField()).toHaveFocus())
    act(() => window.dispatchEvent(new Event(ACTIVATE_EVENT)))
    expect(composer()).toHaveFocus()
    expect(composer()).toHaveValue('draft')
    expect(within(screen.getByRole('search')).getByRole('textbox')).toBeInTheDocument()
  })
})
