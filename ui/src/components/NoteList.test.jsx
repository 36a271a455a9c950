import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import NoteList from './NoteList.jsx'
import {
  FAILURE,
  PROFILE,
  captureConsole,
  ok,
  renderApp,
  renderWithStore,
  resetClient,
  serviceNote,
} from './testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

const SCROLL_OPTIONS = { behavior: 'smooth', block: 'start', inline: 'nearest' }
let scrollIntoView

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
  // jsdom has no scrollIntoView; the list must cope without it elsewhere.
  scrollIntoView = vi.fn()
  Element.prototype.scrollIntoView = scrollIntoView
})

afterEach(() => {
  delete Element.prototype.scrollIntoView
})

const cards = (container) => [...container.querySelectorAll('div.notes > .item')]
const subheaders = (container) => cards(container).map((card) => card.querySelector('.MuiCardHeader-subheader').textContent)

async function showList(serviceNotes) {
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
  vi.mocked(client.getNoteList).mockResolvedValue(ok(serviceNotes))
  const view = renderApp()
  await waitFor(() => expect(cards(view.container)).toHaveLength(serviceNotes.length))
  await screen.findByRole('textbox')
  return view
}

const openMenuOf = (card) => fireEvent.click(within(card).getByRole('button', { name: 'settings' }))

describe('note list', () => {
  it('loads the list with lastId 0 and shows it newest first', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2), serviceNote(3)])
    expect(client.getNoteList).toHaveBeenCalledWith(0)
    expect(subheaders(container)).toEqual(['2024-05-03 10:00', '2024-05-02 10:00', '2024-05-01 10:00'])
    expect(container.querySelector('div.notes + div.bottom')).toBeEmptyDOMElement()
  })

  it('keeps line breaks and runs of spaces of a note', async () => {
    const { container } = await showList([serviceNote(1, 'first line\n   indented  twice')])
    const body = cards(container)[0].querySelector('.MuiCardContent-root .MuiTypography-body2')
    expect(body.textContent).toBe('first line\n   indented  twice')
    expect(body).toHaveStyle({ whiteSpace: 'pre-wrap' })
  })

  it('shows an empty body for a note without text', async () => {
    const { container, view } = renderWithStore(<NoteList />)
    act(() => view.store.setNotes([{ id: 'n1', ctime: { timestamp: 0, text: 'today' } }]))
    expect(subheaders(container)).toEqual(['today'])
    expect(cards(container)[0].querySelector('.MuiTypography-body2')).toBeEmptyDOMElement()
  })

  it('scrolls its end into view whenever the notes change', async () => {
    const { container } = await showList([serviceNote(1)])
    const bottom = container.querySelector('div.bottom')
    const scrollsOfBottom = () => scrollIntoView.mock.contexts.filter((el) => el === bottom).length
    expect(scrollIntoView).toHaveBeenLastCalledWith(SCROLL_OPTIONS)
    const before = scrollsOfBottom()

    vi.mocked(client.getNoteList).mockResolvedValue(ok([serviceNote(1), serviceNote(2)]))
    vi.mocked(client.deleteNote).mockResolvedValue(ok(null))
    openMenuOf(cards(container)[0])
    fireEvent.click(screen.getByRole('menuitem', { name: '删除' }))
    await waitFor(() => expect(cards(container)).toHaveLength(2))
    expect(scrollsOfBottom()).toBe(before + 1)
    expect(scrollIntoView).toHaveBeenLastCalledWith(SCROLL_OPTIONS)
  })

  it('renders without scrollIntoView in the DOM', async () => {
    delete Element.prototype.scrollIntoView
    const { container } = await showList([serviceNote(1)])
    expect(cards(container)).toHaveLength(1)
  })
})

describe('note card menu', () => {
  it('opens only the menu of the card clicked', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2)])
    openMenuOf(cards(container)[1])
    expect(screen.getAllByRole('menuitem', { name: '删除' })).toHaveLength(1)
  })

  it('deletes without asking and reloads the whole list', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2)])
    vi.mocked(client.deleteNote).mockResolvedValue(ok(null))
    vi.mocked(client.getNoteList).mockResolvedValue(ok([serviceNote(1)]))

    openMenuOf(cards(container)[0]) // note 2, shown first
    fireEvent.click(screen.getByRole('menuitem', { name: '删除' }))

    await waitFor(() => expect(subheaders(container)).toEqual(['2024-05-01 10:00']))
    expect(client.deleteNote).toHaveBeenCalledWith(2)
    expect(client.getNoteList).toHaveBeenLastCalledWith(0)
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it.each([
    ['the service message', { code: 1002, message: '笔记不存在' }, '删除失败：笔记不存在'],
    ['a relay failure', FAILURE, '删除失败：request error'],
    ['no message', { code: 1 }, '删除失败：'],
    ['an error page as text', 'Bad Gateway', '删除失败：'],
  ])('reports a failed delete with %s and keeps card and menu', async (_, answer, text) => {
    const { container } = await showList([serviceNote(1)])
    const listCalls = vi.mocked(client.getNoteList).mock.calls.length
    vi.mocked(client.deleteNote).mockResolvedValue(answer)

    openMenuOf(cards(container)[0])
    fireEvent.click(screen.getByRole('menuitem', { name: '删除' }))
    const dialog = await screen.findByRole('dialog')
    expect(dialog).toHaveAccessibleDescription(text)

    fireEvent.click(within(dialog).getByRole('button', { name: '知道了' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(screen.getByRole('menuitem', { name: '删除' })).toBeVisible()
    expect(cards(container)).toHaveLength(1)
    expect(client.getNoteList).toHaveBeenCalledTimes(listCalls)
  })
})

