// Page start: the state store and the outbox around the app frame, rendered
// into "root", in the desktop's colour scheme, with styles under the
// document's nonce.
import { CacheProvider } from '@emotion/react'
import { createRoot } from 'react-dom/client'
import './fonts.css'
import './index.css'
import App from './App.jsx'
import { createStyleCache } from './host/styleNonce.js'
import { NoteCopyProvider } from './state/noteCopyStore.jsx'
import { OutboxProvider } from './state/outboxStore.jsx'
import { StoreProvider } from './state/store.jsx'
import { ColorSchemeProvider } from './state/theme.jsx'

createRoot(document.getElementById('root')).render(
  <CacheProvider value={createStyleCache()}>
    <ColorSchemeProvider>
      <StoreProvider>
        <NoteCopyProvider>
          <OutboxProvider>
            <App />
          </OutboxProvider>
        </NoteCopyProvider>
      </StoreProvider>
    </ColorSchemeProvider>
  </CacheProvider>,
)
