import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { saveToken } from '../service/token.js'
import { PROFILE, captureConsole, deferred, ok, renderApp, resetClient } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
})

const avatarButton = () => screen.getByRole('button', { name: 'menu' })

describe('account menu', () => {
  it('signs out: removes the token, empties the header and starts a new login', async () => {
    saveToken('tok', Date.now() / 1000 + 3600)
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    renderApp()
    await screen.findByRole('button', { name: 'Ann' })
    expect(screen.queryByRole('menuitem')).toBeNull()
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(1)

    fireEvent.click(avatarButton())
    fireEvent.click(await screen.findByRole('menuitem', { name: '退出登录' }))

    expect(await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })).toBeInTheDocument()
    expect(localStorage.getItem('user_token')).toBeNull()
    expect(screen.queryByRole('menuitem')).toBeNull()
    expect(screen.queryByRole('img', { name: 'Ann' })).toBeNull()
    expect(client.getLoginQrcode).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['never answers', () => new Promise(() => {})],
    ['fails on the way', async () => ({ code: -1, message: 'request error' })],
    ['has no such endpoint', async () => ({ code: 40400, message: '接口不存在', data: null })],
  ])('signing out ends the session on the service afterwards, even when it %s', async (_, answer) => {
    saveToken('tok', Date.now() / 1000 + 3600)
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    const tokenAtRevoke = []
    vi.mocked(client.revokeToken).mockImplementation((headers) => {
      tokenAtRevoke.push(localStorage.getItem('user_token'))
      return answer(headers)
    })
    renderApp()
    await screen.findByRole('button', { name: 'Ann' })
    fireEvent.click(avatarButton())
    fireEvent.click(await screen.findByRole('menuitem', { name: '退出登录' }))

    expect(await screen.findByRole('heading', { name: '扫码登录，开启云端同步' })).toBeInTheDocument()
    expect(client.revokeToken).toHaveBeenCalledTimes(1)
    expect(client.revokeToken).toHaveBeenCalledWith({ 'X-Auth-AppId': '12345', Authorization: 'Bearer tok' })
    // Called once the local sign-out was done.
    expect(tokenAtRevoke).toEqual([null])
    await act(async () => {})
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(localStorage.getItem('user_token')).toBeNull()
  })

  it('opens at sign-in when the avatar was clicked while signed out', async () => {
    const profile = deferred()
    vi.mocked(client.getUserProfile).mockReturnValue(profile.promise)
    renderApp()
    fireEvent.click(avatarButton())
    expect(screen.queryByRole('menuitem')).toBeNull()

    await act(async () => profile.resolve(ok(PROFILE)))
    expect(await screen.findByRole('menuitem', { name: '退出登录' })).toBeVisible()
    // Exporting is for a signed-in account only, like signing out.
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['导出笔记', '退出登录'])
  })

  it('is kept mounted while closed once signed in, and only then', async () => {
    // A closed menu is hidden from the accessibility tree, names and all.
    const closedItem = () => screen.queryByText('退出登录')
    const profile = deferred()
    vi.mocked(client.getUserProfile).mockReturnValue(profile.promise)
    renderApp()
    expect(closedItem()).toBeNull()

    await act(async () => profile.resolve(ok(PROFILE)))
    await waitFor(() => expect(closedItem()).toBeInTheDocument())
    expect(closedItem()).not.toBeVisible()
  })

  it('closes with Escape', async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    renderApp()
    await screen.findByRole('button', { name: 'Ann' })
    fireEvent.click(avatarButton())
    const item = await screen.findByRole('menuitem', { name: '退出登录' })
    fireEvent.keyDown(item, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('menuitem')).toBeNull())
    expect(screen.getByRole('button', { name: 'Ann' })).toBeInTheDocument()
  })
})

describe('exporting from the account menu', () => {
  // The host's side: the downloads the page starts, and its answers as
  // window events.
  let downloads
  beforeEach(() => {
    downloads = []
    let next = 0
    URL.createObjectURL = vi.fn(() => `blob:quorvi://localhost/${++next}`)
    URL.revokeObjectURL = vi.fn()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      downloads.push(this.getAttribute('href'))
    })
  })
  const hostSays = (detail) =>
    act(async () => window.dispatchEvent(new CustomEvent('quorvi-export', { detail })))
  const startExport = async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    renderApp()
    await screen.findByRole('button', { name: 'Ann' })
    fireEvent.click(avatarButton())
    fireEvent.click(await screen.findByRole('menuitem', { name: '导出笔记' }))
    await waitFor(() => expect(downloads).toHaveLength(1))
  }

  it('shows the progress with a way to cancel, and a cancelled export ends in the dialog', async () => {
    const page = deferred()
    vi.mocked(client.getNoteList).mockReturnValue(page.promise)
    await startExport()
    expect(downloads[0]).not.toContain('#')
    await hostSays({ stage: 'chosen', ticket: 'f'.repeat(32), format: 'markdown', name: 'a.md' })
    expect(await screen.findByText('正在导出 0 条…')).toBeInTheDocument()
    fireEvent.click(screen.getByRole('button', { name: '取消' }))
    await act(async () => page.resolve(ok([{ id: 1, content: 'x', created_at: 't' }])))
    expect(await screen.findByText('导出失败：已取消')).toBeInTheDocument()
    expect(downloads).toHaveLength(1) // nothing was written
  })

  it('writes with the ticket and says how many were exported', async () => {
    vi.mocked(client.getNoteList).mockImplementation(async (lastId) =>
      ok(lastId === 0 ? [{ id: 2, content: 'b', created_at: 't2' }, { id: 1, content: 'a', created_at: 't1' }] : []),
    )
    await startExport()
    await hostSays({ stage: 'chosen', ticket: 'a'.repeat(32), format: 'json', name: 'a.json' })
    await waitFor(() => expect(downloads).toHaveLength(2))
    expect(downloads[1]).toBe(`blob:quorvi://localhost/2#quorvi-export=${'a'.repeat(32)}`)
    await hostSays({ stage: 'written', name: 'a.json' })
    expect(await screen.findByText('已导出 2 条笔记')).toBeInTheDocument()
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('says nothing when the save dialog is cancelled', async () => {
    await startExport()
    await hostSays({ stage: 'cancelled' })
    await waitFor(() => expect(URL.revokeObjectURL).toHaveBeenCalled())
    expect(client.getNoteList).toHaveBeenCalledTimes(1) // the list on screen only
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(screen.queryByText(/正在导出/)).toBeNull()
  })
})
