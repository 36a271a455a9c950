// axe-core over the rendered components, layout by layout: quick to run and
// to read. The real window is checked end to end as well
// (tests/e2e/accessibility.test.mjs); jsdom lays nothing out, so colour
// contrast is judged there only, as is the page document's title and language.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import axe from 'axe-core'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from './service/client.js'
import { PROFILE, captureConsole, ok, renderApp, resetClient, serviceNote } from './testing/testSupport.jsx'

vi.mock('./service/client.js', { spy: true })

const JSDOM_ONLY = { 'color-contrast': false, 'document-title': false, 'html-has-lang': false }

async function violations() {
  const rules = Object.fromEntries(Object.entries(JSDOM_ONLY).map(([id, enabled]) => [id, { enabled }]))
  const result = await axe.run(document, { rules, resultTypes: ['violations'] })
  return result.violations.flatMap((v) => v.nodes.map((node) => `${v.impact} ${v.id}: ${node.html}`))
}

beforeEach(() => {
  // Every case starts without a local copy of notes.
  globalThis.indexedDB = new IDBFactory()
  resetClient(client)
  localStorage.clear()
  captureConsole()
  Element.prototype.scrollIntoView = vi.fn()
  return () => delete Element.prototype.scrollIntoView
})

describe('axe-core', () => {
  it('finds nothing signed out, the nickname button empty', async () => {
    vi.mocked(client.getLoginQrcode).mockResolvedValue(ok({ ticket: 't', qrcode_url: 'https://qr.test/t.png' }))
    renderApp()
    await waitFor(() => expect(screen.getByRole('img', { name: 'login_qrcode' })).toHaveAttribute('src'))
    expect(await violations()).toEqual([])
    // Empty by design, so no control: out of the tab order and unnamed nowhere.
    const empty = [...document.querySelectorAll("header button")].at(-1)
    expect(empty).toBeDisabled()
    expect(screen.getAllByRole('banner')).toHaveLength(1)
  })

  it('finds nothing with the notice of a QR sign-in showing', async () => {
    // The panel's polling runs on the test's clock; axe on the real one.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    try {
      vi.mocked(client.getLoginQrcode).mockResolvedValue(ok({ ticket: 't', qrcode_url: 'https://qr.test/t.png' }))
      vi.mocked(client.checkLoginTicket).mockResolvedValue(ok({ token: 'tok', expires_at: Date.now() / 1000 + 3600 }))
      renderApp()
      await act(() => vi.advanceTimersByTimeAsync(0))
      vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
      await act(() => vi.advanceTimersByTimeAsync(3000))
    } finally {
      vi.useRealTimers()
    }
    expect(screen.getAllByText('已登录为 Ann').length).toBeGreaterThan(1)
    expect(await violations()).toEqual([])
  })

  it('finds nothing signed in, nor with a card menu, the account menu or the dialog open', async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    vi.mocked(client.getNoteList).mockResolvedValue(
      ok([serviceNote(1), serviceNote(2, 'note 2 见https://example.com/a?b=1，或 mailto:ann@example.com')]),
    )
    const { container } = renderApp()
    await screen.findByText('note 1')
    expect(screen.getAllByRole('link')).toHaveLength(2)
    expect(await violations()).toEqual([])

    const card = container.querySelector('.notes .item')
    fireEvent.click(within(card).getByRole('button', { name: 'settings' }))
    await screen.findByRole('menuitem', { name: '删除' })
    expect(await violations()).toEqual([])
    fireEvent.keyDown(screen.getByRole('menuitem', { name: '删除' }), { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('menuitem')).toBeNull())

    fireEvent.click(screen.getByRole('button', { name: 'menu' }))
    await screen.findByRole('menuitem', { name: '退出登录' })
    expect(await violations()).toEqual([])
    fireEvent.keyDown(screen.getByRole('menuitem', { name: '退出登录' }), { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('menuitem')).toBeNull())

    // The find field, with a search typed and its count shown.
    fireEvent.keyDown(document.body, { key: 'f', code: 'KeyF', ctrlKey: true })
    const find = await screen.findByRole('textbox', { name: '查找笔记' })
    fireEvent.change(find, { target: { value: 'note 2' } })
    await screen.findByText('1 条匹配')
    expect(await violations()).toEqual([])
    fireEvent.keyDown(find, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('search')).toBeNull())

    const field = screen.getByRole('textbox', { name: '记录你此刻的想法...' })
    await act(async () => fireEvent.keyDown(field, { key: 'Enter', code: 'Enter' }))
    await screen.findByRole('dialog', { name: '提示' })
    expect(await violations()).toEqual([])
  })

  it('finds nothing with #tags in the cards, nor with found cards marked and the progress said', async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    const page = ok([
      serviceNote(1, '读完 #读书 和 #Reading，见 https://example.com/#读书'),
      serviceNote(2, '#读书会 周六'),
      serviceNote(3, 'plain note'),
    ])
    // Older pages never come: the copy stays filling.
    vi.mocked(client.getNoteList).mockImplementation((lastId) => (lastId === 0 ? Promise.resolve(page) : new Promise(() => {})))
    renderApp()
    await screen.findByText('plain note')
    expect(screen.getAllByRole('button', { name: /^#/ }).map((tag) => tag.textContent)).toEqual([
      '#读书会',
      '#读书',
      '#Reading',
    ])
    expect(await violations()).toEqual([])

    fireEvent.click(screen.getByRole('button', { name: '#读书' }))
    await screen.findByText('1 条匹配')
    expect(screen.getByRole('textbox', { name: '查找笔记' })).toHaveValue('#读书')
    expect(document.querySelectorAll('div.notes mark').length).toBeGreaterThan(0)
    await screen.findByText('已查找 3 条，正在载入更早的笔记…')
    expect(await violations()).toEqual([])
  })
})
