import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { isSignedIn, useStore } from '../state/store.jsx'
import NoteList from './NoteList.jsx'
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
  stubLayout,
} from '../testing/testSupport.jsx'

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
    expect(scrollsOfBottom()).toBeGreaterThan(before)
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

  it('deletes once however often "删除" is clicked while it is in flight', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2)])
    const answer = deferred()
    vi.mocked(client.deleteNote).mockReturnValueOnce(answer.promise).mockResolvedValue({ code: 40402, message: '笔记不存在' })
    vi.mocked(client.getNoteList).mockResolvedValue(ok([serviceNote(1)]))
    openMenuOf(cards(container)[0])
    const item = screen.getByRole('menuitem', { name: '删除' })
    fireEvent.click(item)
    fireEvent.click(item)
    fireEvent.click(item)
    await act(async () => answer.resolve(ok(null)))
    await waitFor(() => expect(subheaders(container)).toEqual(['2024-05-01 10:00']))
    expect(client.deleteNote).toHaveBeenCalledTimes(1)
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('takes the note off the list as soon as the service confirms, even when the reload fails', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2)])
    vi.mocked(client.deleteNote).mockResolvedValue(ok(null))
    vi.mocked(client.getNoteList).mockResolvedValue(FAILURE)
    openMenuOf(cards(container)[1])
    fireEvent.click(screen.getByRole('menuitem', { name: '删除' }))
    await waitFor(() => expect(subheaders(container)).toEqual(['2024-05-02 10:00']))
  })
})

describe('sign-out', () => {
  it('shows the next account none of the old notes, whatever answers late', async () => {
    const { container } = await showList([serviceNote(1), serviceNote(2), serviceNote(3)])
    // A delete that succeeds and whose reload is still out, and a delete
    // still out itself, when the user signs out.
    const reload = deferred()
    const deleted = deferred()
    vi.mocked(client.getNoteList).mockReturnValueOnce(reload.promise)
    vi.mocked(client.deleteNote).mockResolvedValueOnce(ok(null)).mockReturnValueOnce(deleted.promise)
    openMenuOf(cards(container)[0])
    fireEvent.click(screen.getAllByRole('menuitem', { name: '删除' })[0])
    await waitFor(() => expect(cards(container)).toHaveLength(2))
    openMenuOf(cards(container)[0])
    fireEvent.click(screen.getAllByRole('menuitem', { name: '删除', hidden: true })[0])
    expect(client.deleteNote).toHaveBeenCalledTimes(2)

    vi.mocked(client.getLoginQrcode).mockResolvedValue(ok({ ticket: 'T', qrcode_url: 'https://qr.test/T.png' }))
    fireEvent.click(screen.getByRole('button', { name: 'menu', hidden: true }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '退出登录', hidden: true }))
    await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })
    await act(async () => deleted.resolve({ code: 40101, message: '登录已过期，请重新登录' }))
    expect(screen.queryByRole('dialog')).toBeNull()

    // The next account: every change of the document is checked for old cards.
    const seen = new Set()
    const observer = new MutationObserver(() => subheaders(container).forEach((text) => seen.add(text)))
    observer.observe(container, { childList: true, subtree: true, characterData: true })
    vi.mocked(client.getNoteList).mockResolvedValue(ok([serviceNote(5, 'bob')]))
    vi.mocked(client.checkLoginTicket).mockResolvedValue(ok({ token: 't', expires_at: Date.now() / 1000 + 3600 }))
    vi.mocked(client.getUserProfile).mockResolvedValue(ok({ id: 8, nickname: 'Bob', avatar_url: '' }))
    await screen.findByRole('button', { name: 'Bob' }, { timeout: 10000 })
    await waitFor(() => expect(subheaders(container)).toEqual(['2024-05-05 10:00']))
    await act(async () => reload.resolve(ok([serviceNote(1), serviceNote(2)])))
    observer.disconnect()
    expect(subheaders(container)).toEqual(['2024-05-05 10:00'])
    expect([...seen]).toEqual(['2024-05-05 10:00'])
  })
})

describe('older pages', () => {
  let unstub
  afterEach(() => unstub?.())
  const page = (from, to) => ok(Array.from({ length: from - to + 1 }, (_, i) => serviceNote(from - i, `n${from - i}`)))
  const texts = (container) => cards(container).map((card) => card.querySelector('.MuiTypography-body2').textContent)

  async function showScrollableList(first) {
    unstub = stubLayout()
    vi.mocked(client.getNoteList).mockResolvedValue(first)
    function WhenSignedIn({ children }) {
      return isSignedIn(useStore().user) ? children : null
    }
    const view = renderWithStore(
      <main style={{ overflowY: 'scroll' }}>
        <WhenSignedIn>
          <NoteList />
        </WhenSignedIn>
      </main>,
    )
    act(() => view.view.store.setUser(PROFILE))
    await waitFor(() => expect(client.getNoteList).toHaveBeenCalledWith(0))
    await waitFor(() => expect(cards(view.container).length).toBeGreaterThan(0))
    return view
  }
  const scrollToTop = async (container) => {
    const main = container.querySelector('main')
    fireEvent.wheel(main)
    main.scrollTop = 0
    fireEvent.scroll(main)
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)))
  }

  it.each([
    ['an empty page', ok([])],
    ['a page of notes already shown (lastId ignored)', null],
  ])('asks for the page before the oldest note at the top, and stops after %s', async (_, last) => {
    const { container, view } = await showScrollableList(page(300, 201))
    vi.mocked(client.getNoteList).mockResolvedValueOnce(page(200, 101))
    await scrollToTop(container)
    expect(client.getNoteList).toHaveBeenLastCalledWith(201)
    await waitFor(() => expect(view.store.notes).toHaveLength(200))
    expect(view.store.notes[0].text.content).toBe('n101')
    // The view stays on the notes it showed, not on the page put in front.
    expect(texts(container)).toContain('n201')
    expect(texts(container)).not.toContain('n101')

    vi.mocked(client.getNoteList).mockResolvedValueOnce(last ?? page(300, 201))
    await scrollToTop(container)
    expect(client.getNoteList).toHaveBeenLastCalledWith(101)
    const calls = vi.mocked(client.getNoteList).mock.calls.length
    await scrollToTop(container)
    await scrollToTop(container)
    expect(client.getNoteList).toHaveBeenCalledTimes(calls)
    expect(new Set(texts(container)).size).toBe(texts(container).length)
  })

  it('reloads after a delete keep the older pages loaded', async () => {
    const { container, view } = await showScrollableList(page(300, 201))
    vi.mocked(client.getNoteList).mockResolvedValueOnce(page(200, 101))
    await scrollToTop(container)
    await waitFor(() => expect(view.store.notes).toHaveLength(200))
    vi.mocked(client.deleteNote).mockResolvedValue(ok(null))
    vi.mocked(client.getNoteList).mockResolvedValue(ok([...page(300, 251).data, ...page(249, 200).data]))
    openMenuOf(cards(container)[0])
    fireEvent.click(screen.getAllByRole('menuitem', { name: '删除', hidden: true })[0])
    await waitFor(() => expect(view.store.notes).toHaveLength(199))
    expect(view.store.notes.some((note) => note.id === 101)).toBe(true)
  })

  it('keeps a card with an open menu, and the menu, when a publish moves the window to the end', async () => {
    const { container, view } = await showScrollableList(page(300, 201))
    // The view follows the scroll to the end as a browser's would.
    scrollIntoView.mockImplementation(function () {
      const main = this.closest('main')
      setTimeout(() => {
        main.scrollTop = 100 * 300
        fireEvent.scroll(main)
      })
    })
    await scrollToTop(container)
    const card = cards(container).find((c) => c.textContent.includes('n201'))
    openMenuOf(card)
    expect(screen.getByRole('menuitem', { name: '删除' })).toBeVisible()

    act(() => view.store.setNotes((notes) => [...notes, { id: 301, ctime: { text: 'now' }, text: { content: 'n301' } }]))
    await waitFor(() => expect(texts(container)).toContain('n301'))
    expect(card).toBeInTheDocument()
    expect(texts(container)).toContain('n201')
    expect(texts(container)).not.toContain('n250')
    expect(screen.getByRole('menuitem', { name: '删除' })).toBeVisible()

    // Closed, the card is free to go.
    fireEvent.keyDown(screen.getByRole('menuitem', { name: '删除' }), { key: 'Escape' })
    await waitFor(() => expect(card).not.toBeInTheDocument())
  })
})

