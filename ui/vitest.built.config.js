// The checks of the built page folder (test/), apart from the page's own
// tests: they need a page build, so they run after one (ctest page_built,
// with QUORVI_PAGE_OUT_DIR naming the folder). `npm run test:built`.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    environment: 'jsdom',
    globals: false,
    include: ['test/**/*.test.js'],
    testTimeout: 60000,
  },
})
