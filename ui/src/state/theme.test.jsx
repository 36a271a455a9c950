import { act, render, screen } from '@testing-library/react'
import { useTheme } from '@mui/material/styles'
import { afterEach, describe, expect, it } from 'vitest'
import { ColorSchemeProvider, darkTheme, lightTheme, prefersDark, themeFor } from './theme.jsx'

// A matchMedia the test can switch, as the desktop would.
function fakeDesktop(dark) {
  const listeners = new Set()
  const query = {
    get matches() {
      return dark
    },
    addEventListener: (type, listener) => type === 'change' && listeners.add(listener),
    removeEventListener: (type, listener) => listeners.delete(listener),
  }
  window.matchMedia = (text) => (text === '(prefers-color-scheme: dark)' ? query : { matches: false })
  return {
    switchTo(next) {
      dark = next
      for (const listener of listeners) listener({ matches: next })
    },
    listeners,
  }
}

function Mode() {
  const theme = useTheme()
  return <span data-testid="mode">{`${theme.palette.mode} ${theme.palette.background.default}`}</span>
}

afterEach(() => {
  delete window.matchMedia
})

describe('colour scheme', () => {
  it('keeps the toolkit default for light and uses its dark palette for dark', () => {
    expect(themeFor(false)).toBe(lightTheme)
    expect(themeFor(true)).toBe(darkTheme)
    expect(lightTheme.palette.mode).toBe('light')
    expect(lightTheme.palette.primary.main).toBe('#1976d2')
    expect(darkTheme.palette.mode).toBe('dark')
    expect(darkTheme.palette.background.default).toBe('#121212')
  })

  it('reads the preference, and a view without matchMedia as light', () => {
    expect(prefersDark({})).toBe(false)
    fakeDesktop(true)
    expect(prefersDark()).toBe(true)
    fakeDesktop(false)
    expect(prefersDark()).toBe(false)
  })

  it('follows the desktop live and lets go of it when unmounted', () => {
    const desktop = fakeDesktop(false)
    const view = render(
      <ColorSchemeProvider>
        <Mode />
      </ColorSchemeProvider>,
    )
    expect(screen.getByTestId('mode').textContent).toBe('light #fff')
    act(() => desktop.switchTo(true))
    expect(screen.getByTestId('mode').textContent).toBe('dark #121212')
    act(() => desktop.switchTo(false))
    expect(screen.getByTestId('mode').textContent).toBe('light #fff')
    view.unmount()
    expect(desktop.listeners.size).toBe(0)
  })
})
