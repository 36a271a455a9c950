import { fireEvent, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from './service/client.js'
import { APP_ID, SERVICE_URL } from './config.js'
import { FAILURE, PROFILE, captureConsole, ok, renderApp, resetClient } from './testing/testSupport.jsx'

vi.mock('./service/client.js', { spy: true })

beforeEach(() => {
  resetClient(client)
  localStorage.clear()
  captureConsole()
})

const tagsOf = (el) => [...el.children].map((child) => child.tagName)

describe('App frame layouts', () => {
  it('is signed out until the profile arrives, then shows the notes and the composer', async () => {
    let answer
    vi.mocked(client.getUserProfile).mockReturnValue(new Promise((res) => (answer = res)))
    const { container } = renderApp()
    const app = container.querySelector(':scope > div.app')
    expect(tagsOf(app)).toEqual(['HEADER', 'MAIN'])
    expect(app.querySelector('main')).toContainElement(
      screen.getByRole('heading', { level: 3, name: '扫码登录，开启云端同步' }),
    )

    answer(ok(PROFILE))
    await waitFor(() => expect(tagsOf(app)).toEqual(['HEADER', 'MAIN', 'FOOTER']))
    const main = app.querySelector('main')
    expect(tagsOf(main)).toEqual(['DIV', 'DIV'])
    expect(main.querySelector(':scope > div.notes + div.bottom')).not.toBeNull()
    expect(app.querySelector('footer')).toContainElement(
      screen.getByRole('textbox', { name: '记录你此刻的想法...' }),
    )
    expect(screen.queryByRole('heading', { level: 3 })).toBeNull()
  })

  it.each([
    ['a failed profile check', FAILURE],
    ['a profile without id', ok({ nickname: 'Ann' })],
    ['a profile with id 0', ok({ id: 0, nickname: 'Ann' })],
    ['no data', ok(null)],
  ])('stays signed out after %s', async (_, answer) => {
    vi.mocked(client.getUserProfile).mockResolvedValue(answer)
    const log = captureConsole()
    const { container } = renderApp()
    await waitFor(() => expect(log).toHaveBeenCalledWith('check login', answer.code, answer.message, answer.data))
    expect(tagsOf(container.querySelector('div.app'))).toEqual(['HEADER', 'MAIN'])
    expect(screen.getByRole('heading', { level: 3 })).toBeInTheDocument()
  })
})

describe('header bar', () => {
  it('shows the title, the avatar and the nickname of a signed-in user', async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok(PROFILE))
    const { container } = renderApp()
    const avatar = await screen.findByRole('img', { name: 'Ann' })
    expect(avatar).toHaveAttribute('src', PROFILE.avatar_url)
    const header = container.querySelector('header')
    expect(screen.getByRole('button', { name: 'menu' })).toContainElement(avatar)
    expect(header).toContainElement(screen.getByText('Quorvi'))
    expect(screen.getByRole('button', { name: 'Ann' })).toBeInTheDocument()
  })

  it('shows the default avatar for a profile with an empty avatar_url', async () => {
    vi.mocked(client.getUserProfile).mockResolvedValue(ok({ ...PROFILE, avatar_url: '' }))
    renderApp()
    expect(await screen.findByRole('img', { name: 'Ann' })).toHaveAttribute('src', '/logo.png')
  })

  it('signed out, shows a placeholder avatar, an empty nickname and no menu', async () => {
    const { container } = renderApp()
    const header = container.querySelector('header')
    expect(header.querySelector('img')).toBeNull()
    expect(header.querySelector('.MuiAvatar-root svg')).not.toBeNull()
    const buttons = [...header.querySelectorAll('button')]
    expect(buttons.map((b) => b.textContent)).toEqual(['', ''])
    fireEvent.click(screen.getByRole('button', { name: 'menu' }))
    expect(screen.queryByRole('menu')).toBeNull()
    expect(screen.queryByText('退出登录')).toBeNull()
  })
})

describe('build settings', () => {
  it('are the fixed test values under Vitest', () => {
    expect(SERVICE_URL).toBe('https://notes.test')
    expect(APP_ID).toBe('12345')
  })
})
