// The page's colour scheme follows the desktop's, as the web view reports it
// through prefers-color-scheme: Material UI's default light theme, or its
// dark palette, with one change to both below.
import { useSyncExternalStore } from 'react'
import { ThemeProvider, createTheme } from '@mui/material/styles'

export const DARK_QUERY = '(prefers-color-scheme: dark)'

// Cards cast one soft shadow instead of elevation 1's three layers: alike
// at a glance, and a third of the blurring. WebKit paints every card's
// shadow again as a long list scrolls to its end; with three layers the
// first frames after a 1,000-note list took about 100 ms longer.
export const CARD_SHADOW = '0px 1px 3px 0px rgba(0,0,0,0.2)'
const components = { MuiCard: { styleOverrides: { root: { boxShadow: CARD_SHADOW } } } }

export const lightTheme = createTheme({ components })
export const darkTheme = createTheme({ palette: { mode: 'dark' }, components })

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
