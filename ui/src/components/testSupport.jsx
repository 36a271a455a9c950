// Shared fixtures for the component tests. Each test file mocks the service
// client with `vi.mock('<path>/service/client.js', { spy: true })` (vi.mock is
// per file) and calls resetClient; the store and the token module are real.
import { configure, render } from '@testing-library/react'
import { vi } from 'vitest'
import App from '../App.jsx'
import { StoreProvider, useStore } from '../state/store.jsx'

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
      <App />
    </StoreProvider>,
  )
}

// Renders `ui` inside a store and hands back a live view of that store.
export function renderWithStore(ui) {
  const view = { store: null }
  function Probe() {
    view.store = useStore()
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
