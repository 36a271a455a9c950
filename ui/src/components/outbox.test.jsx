// The outbox as the user meets it: the failed publish's second action, the
// queued card and its live count, and signing out while notes wait.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { saveToken } from '../service/token.js'
import { FAILURE, PROFILE, captureConsole, ok, renderApp, resetClient, serviceNote } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
})

const field = () => screen.getByRole('textbox', { name: '记录你此刻的想法...', hidden: true })
const type = (text) => fireEvent.change(field(), { target: { value: text } })
const pressEnter = () => fireEvent.keyDown(field(), { key: 'Enter', code: 'Enter', keyCode: 13 })
const cards = (container) =>
  [...container.querySelectorAll('div.notes > .item')].map((card) => [
    card.classList.contains('queued') ? 'queued' : 'note',
    card.querySelector('.MuiTypography-body2').textContent,
  ])
const stored = () => JSON.parse(localStorage.getItem(`outbox:${PROFILE.id}`) ?? '[]')
const liveCount = (container) => container.querySelector('.outbox-status[aria-live=polite]').textContent

async function signedIn(serviceNotes = [], list = async () => ok(serviceNotes)) {
  saveToken('tok', Date.now() / 1000 + 3600)
  vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
  vi.mocked(client.getNoteList).mockImplementation(list)
  const view = renderApp()
  await screen.findByRole('textbox', { name: '记录你此刻的想法...' })
  await waitFor(() => expect(cards(view.container).length).toBeGreaterThanOrEqual(serviceNotes.length))
  return view
}

describe('outbox', () => {
  it('offers 联网后自动发送 beside the default 知道了 on a relay failure, and queues on request', async () => {
    const { container } = await signedIn([serviceNote(1, 'old')])
    type('offline thought')
    pressEnter()
    const dialog = await screen.findByRole('dialog')
    expect(dialog).toHaveAccessibleDescription('发布失败：request error')
    expect(within(dialog).getByRole('button', { name: '知道了' })).toHaveFocus()
    expect(within(dialog).getAllByRole('button').map((b) => b.textContent)).toEqual(['联网后自动发送', '知道了'])

    fireEvent.click(within(dialog).getByRole('button', { name: '联网后自动发送' }))
    await waitFor(() => expect(cards(container)).toEqual([['note', 'old'], ['queued', 'offline thought']]))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(container.querySelector('.item.queued')).toHaveTextContent('等待发送')
    expect(field()).toHaveValue('')
    expect(localStorage.getItem(`composer_draft:${PROFILE.id}`)).toBeNull()
    expect(stored()).toEqual([expect.objectContaining({ content: 'offline thought', key: expect.stringMatching(/^[0-9a-f-]{36}$/) })])
    expect(liveCount(container)).toBe('1 条笔记等待发送')

    // While one waits, the next relay failure joins without asking.
    type('second')
    pressEnter()
    await waitFor(() => expect(liveCount(container)).toBe('2 条笔记等待发送'))
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(cards(container).map(([, text]) => text)).toEqual(['old', 'offline thought', 'second'])
  })

  it('sends each queued note under the key its publish carried, through the dialog or joining directly', async () => {
    // The service is away until `up`; then every create makes a note.
    let up = false
    const made = []
    vi.mocked(client.createNote).mockImplementation(async (content) => {
      if (!up) return FAILURE
      made.push(serviceNote(2 + made.length, content))
      return ok(made.at(-1))
    })
    const { container } = await signedIn([serviceNote(1, 'old')], async () =>
      ok([...made].reverse().concat(serviceNote(1, 'old'))),
    )
    const keys = () => client.createNote.mock.calls.map(([, key]) => key)

    type('same thought')
    pressEnter()
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '联网后自动发送' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    // The outbox tries it at once, under the publish's key.
    await waitFor(() => expect(keys()).toHaveLength(2))
    const [first] = keys()
    expect(first).toMatch(/^[0-9a-f-]{36}$/)
    expect(keys()).toEqual([first, first])
    expect(stored().map((e) => e.key)).toEqual([first])

    // The same text again is another note, with its own key; it joins
    // without the dialog, and nothing of it is sent before the first.
    type('same thought')
    pressEnter()
    await waitFor(() => expect(stored()).toHaveLength(2))
    const second = stored()[1].key
    expect(second).not.toBe(first)
    expect(keys().filter((key) => key !== first)).toEqual([second])

    up = true
    fireEvent.click(within(container.querySelector('.item.queued')).getByRole('button', { name: 'settings' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '立即重试' }))
    await waitFor(() => expect(cards(container)).toEqual([['note', 'old'], ['note', 'same thought'], ['note', 'same thought']]))
    expect(stored()).toEqual([])
    expect(new Set(keys())).toEqual(new Set([first, second]))
    expect(keys().slice(-2)).toEqual([first, second])
    expect(made.map((n) => n.content)).toEqual(['same thought', 'same thought'])
  })

  it('keeps 知道了 as it was: the text stays and nothing is queued; a refusal offers no outbox', async () => {
    const { container } = await signedIn()
    type('kept')
    pressEnter()
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '知道了' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(field()).toHaveValue('kept')
    expect(stored()).toEqual([])

    vi.mocked(client.createNote).mockResolvedValue({ code: 40001, message: '内容过长（最多 10000 字节）', data: null })
    pressEnter()
    const dialog = await screen.findByRole('dialog')
    expect(within(dialog).getAllByRole('button').map((b) => b.textContent)).toEqual(['知道了'])
    expect(cards(container)).toEqual([])
  })

  it('turns the queued card into the service note in place once sent, with the key as header', async () => {
    localStorage.setItem(
      `outbox:${PROFILE.id}`,
      JSON.stringify([{ key: 'k-1', content: 'later', baseline: [], uncertain: false, error: null }]),
    )
    vi.mocked(client.createNote).mockResolvedValue(ok(serviceNote(2, 'later')))
    // The service lists the note once it made it.
    const { container } = await signedIn([serviceNote(1, 'old')], async () =>
      ok(client.createNote.mock.calls.length > 0 ? [serviceNote(2, 'later'), serviceNote(1, 'old')] : [serviceNote(1, 'old')]),
    )
    await waitFor(() => expect(cards(container)).toEqual([['note', 'old'], ['note', 'later']]))
    expect(client.createNote).toHaveBeenCalledWith('later', 'k-1')
    expect(stored()).toEqual([])
    expect(liveCount(container)).toBe('')
  })

  it('drops a queued note with 删除 and shows a refusal\'s message on its card', async () => {
    localStorage.setItem(
      `outbox:${PROFILE.id}`,
      JSON.stringify([
        { key: 'a', content: 'too long', baseline: [], uncertain: false, error: '内容过长（最多 10000 字节）' },
        { key: 'b', content: 'keep', baseline: [], uncertain: false, error: '登录已过期，请重新登录' },
      ]),
    )
    const { container } = await signedIn()
    await waitFor(() => expect(cards(container)).toEqual([['queued', 'too long'], ['queued', 'keep']]))
    const first = container.querySelector('.item.queued')
    expect(first).toHaveTextContent('等待发送')
    expect(first).toHaveTextContent('内容过长（最多 10000 字节）')
    // Refused notes are not sent again on their own.
    expect(client.createNote).not.toHaveBeenCalled()

    fireEvent.click(within(first).getByRole('button', { name: 'settings' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '删除' }))
    await waitFor(() => expect(cards(container)).toEqual([['queued', 'keep']]))
    expect(stored().map((e) => e.key)).toEqual(['b'])
    expect(liveCount(container)).toBe('1 条笔记等待发送')

    vi.mocked(client.createNote).mockResolvedValue(ok(serviceNote(5, 'keep')))
    fireEvent.click(within(container.querySelector('.item.queued')).getByRole('button', { name: 'settings' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '立即重试' }))
    await waitFor(() => expect(client.createNote).toHaveBeenCalledWith('keep', 'b'))
    await waitFor(() => expect(stored()).toEqual([]))
  })

  it.each([
    { choice: '取消', signedOut: false },
    { choice: '仍然退出', signedOut: true },
  ])('asks before signing out while notes wait: $choice', async ({ choice, signedOut }) => {
    localStorage.setItem(
      `outbox:${PROFILE.id}`,
      JSON.stringify([
        { key: 'a', content: 'one', baseline: [], uncertain: false, error: null },
        { key: 'b', content: 'two', baseline: [], uncertain: false, error: null },
      ]),
    )
    await signedIn()
    fireEvent.click(screen.getByRole('button', { name: 'menu' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: '退出登录' }))
    const dialog = await screen.findByRole('dialog')
    expect(dialog).toHaveAccessibleDescription('有 2 条笔记尚未发送，退出登录将丢弃它们')
    expect(within(dialog).getByRole('button', { name: '取消' })).toHaveFocus()

    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: choice })))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    if (signedOut) {
      expect(await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })).toBeInTheDocument()
      expect(localStorage.getItem(`outbox:${PROFILE.id}`)).toBeNull()
      expect(localStorage.getItem('user_token')).toBeNull()
    } else {
      expect(field()).toBeInTheDocument()
      expect(stored().map((e) => e.content)).toEqual(['one', 'two'])
    }
  })
})

