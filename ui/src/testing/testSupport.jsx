// Shared fixtures for the component tests. Each test file mocks the service
// client with `vi.mock('<path>/service/client.js', { spy: true })` (vi.mock is
// per file) and calls resetClient; the store and the token module are real.
import { configure, render } from '@testing-library/react'
import { vi } from 'vitest'
import App from '../App.jsx'
import { NoteCopyProvider } from '../state/noteCopyStore.jsx'
import { OutboxProvider } from '../state/outboxStore.jsx'
import { StoreProvider, useNotes, useStore } from '../state/store.jsx'

// The first Material UI render of a file can take seconds on a busy machine;
// waiting longer only slows a failing test down.
configure({ asyncUtilTimeout: 20000 })

export const PROFILE = { id: 7, nickname: 'Ann', avatar_url: 'https://img.test/ann.png' }
export const FAILURE = { code: -1, message: 'request error' }
export const ok = (data) => ({ code: 0, message: 'ok', data })
export const serviceNote = (id, content = `note ${id}`) => ({
  id,
  content,
  created_at: `2024-05-0${id} 10:00`,
})

// A promise settled from the outside, for answers that arrive later.
export function deferred() {
  let resolve
  const promise = new Promise((res) => {
    resolve = res
  })
  return { promise, resolve }
}

// Every call fails and nobody is signed in, unless a test says otherwise.
export function resetClient(client) {
  vi.mocked(client.getLoginQrcode).mockReset().mockResolvedValue(FAILURE)
  vi.mocked(client.checkLoginTicket).mockReset().mockResolvedValue(FAILURE)
  vi.mocked(client.getUserProfile).mockReset().mockResolvedValue(FAILURE)
  vi.mocked(client.getNoteList).mockReset().mockResolvedValue(ok([]))
  vi.mocked(client.createNote).mockReset().mockResolvedValue(FAILURE)
  vi.mocked(client.deleteNote).mockReset().mockResolvedValue(FAILURE)
  vi.mocked(client.revokeToken).mockReset().mockResolvedValue(ok(null))
}

// Console output of the components, captured instead of printed.
export function captureConsole() {
  const spy = vi.spyOn(console, 'log').mockImplementation(() => {})
  spy.mockClear() // the same spy lives on from test to test
  return spy
}

export function renderApp() {
  return render(
    <StoreProvider>
      <NoteCopyProvider>
        <OutboxProvider>
          <App />
        </OutboxProvider>
      </NoteCopyProvider>
    </StoreProvider>,
  )
}

// Renders `ui` inside a store and hands back a live view of that store.
export function renderWithStore(ui) {
  const view = { store: null }
  function Probe() {
    view.store = { ...useStore(), notes: useNotes() }
    return null
  }
  const result = render(
    <StoreProvider>
      <Probe />
      {ui}
    </StoreProvider>,
  )
  return { ...result, view }
}

// jsdom lays nothing out: the scroller, the items and the list's place in
// the scroller are stubbed, enough for the window to follow the scroll.
export const VIEW = 300
export function stubLayout(itemHeight = () => 90) {
  const restore = []
  const stub = (proto, name, get) => {
    const old = Object.getOwnPropertyDescriptor(proto, name)
    Object.defineProperty(proto, name, { configurable: true, get })
    restore.push(() => (old ? Object.defineProperty(proto, name, old) : delete proto[name]))
  }
  stub(HTMLElement.prototype, 'clientHeight', function () {
    return this.tagName === 'MAIN' ? VIEW : 0
  })
  stub(HTMLElement.prototype, 'offsetHeight', function () {
    return this.classList.contains('item') ? itemHeight(this.textContent) : 0
  })
  const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
    const main = this.closest('main')
    const top = (this.classList.contains('list') || this.classList.contains('notes')) ? -main.scrollTop : 0
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top }
  })
  restore.push(() => rect.mockRestore())
  return () => restore.forEach((undo) => undo())
}
