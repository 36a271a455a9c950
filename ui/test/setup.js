// Vitest setup: jest-dom matchers (toBeInTheDocument, ...) and a clean DOM
// after every test.
import '@testing-library/jest-dom/vitest'
import { webcrypto } from 'node:crypto'
import { cleanup } from '@testing-library/react'
import { afterEach } from 'vitest'

// The login uses Web Crypto (crypto.subtle); Node 18 has it only as
// node:crypto's webcrypto.
if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true })
}

afterEach(() => {
  cleanup()
})
