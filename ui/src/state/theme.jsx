// The page's colour scheme follows the desktop's, as the web view reports it
// through prefers-color-scheme: Material UI's default light theme, or its
// dark palette. The light one is exactly the toolkit's default.
import { useSyncExternalStore } from 'react'
import { ThemeProvider, createTheme } from '@mui/material/styles'

export const DARK_QUERY = '(prefers-color-scheme: dark)'

export const lightTheme = createTheme()
export const darkTheme = createTheme({ palette: { mode: 'dark' } })

export function themeFor(dark) {
  return dark ? darkTheme : lightTheme
}

// True when the desktop asks for dark; a view without matchMedia is light.
export function prefersDark(view = window) {
  return view.matchMedia?.(DARK_QUERY).matches === true
}

function subscribe(onChange) {
  const query = window.matchMedia?.(DARK_QUERY)
  if (!query) return () => {}
  query.addEventListener('change', onChange)
  return () => query.removeEventListener('change', onChange)
}

// Re-renders when the desktop switches, live.
export function usePrefersDark() {
  return useSyncExternalStore(subscribe, () => prefersDark(), () => false)
}

export function ColorSchemeProvider({ children }) {
  return <ThemeProvider theme={themeFor(usePrefersDark())}>{children}</ThemeProvider>
}
