// Page start: the state store and the outbox around the app frame, rendered into "root",
// in the desktop's colour scheme.
import { createRoot } from 'react-dom/client'
import './fonts.css'
import './index.css'
import App from './App.jsx'
import { OutboxProvider } from './state/outboxStore.jsx'
import { StoreProvider } from './state/store.jsx'
import { ColorSchemeProvider } from './state/theme.jsx'

createRoot(document.getElementById('root')).render(
  <ColorSchemeProvider>
    <StoreProvider>
      <OutboxProvider>
        <App />
      </OutboxProvider>
    </StoreProvider>
  </ColorSchemeProvider>,
)
