// Page build settings. The build-time values come from the environment, which
// CMake sets (cmake/PageBuild.cmake is their one source):
//   QUORVI_SERVICE_URL   note service base URL, e.g. https://notes.example
//   QUORVI_APP_ID        application id, five digits
//   QUORVI_PAGE_OUT_DIR  output folder (optional; default ui/dist)
// They become compile-time constants through `define` (read by src/config.js).
// Under Vitest fixed test values are used instead; a build never has a default.
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'

const TEST_SETTINGS = {
  QUORVI_SERVICE_URL: 'https://notes.test',
  QUORVI_APP_ID: '12345',
}

function buildSettings(isTest) {
  if (isTest) return TEST_SETTINGS
  const missing = ['QUORVI_SERVICE_URL', 'QUORVI_APP_ID'].filter(
    (name) => !process.env[name],
  )
  if (missing.length > 0) {
    throw new Error(
      `Quorvi page build: environment variable(s) ${missing.join(' and ')} ` +
        'not set. They are build settings that CMake passes in ' +
        '(configure with -DQUORVI_SERVICE_URL=... -DQUORVI_APP_ID=...), ' +
        'e.g. QUORVI_SERVICE_URL=http://127.0.0.1:7345 QUORVI_APP_ID=24680 npm run build',
    )
  }
  const url = process.env.QUORVI_SERVICE_URL
  const appId = process.env.QUORVI_APP_ID
  if (!/^https?:\/\/[^/?#\s]+$/.test(url)) {
    throw new Error(
      `Quorvi page build: QUORVI_SERVICE_URL must be an http(s) origin with no path, got "${url}"`,
    )
  }
  if (!/^[0-9]{5}$/.test(appId)) {
    throw new Error(
      `Quorvi page build: QUORVI_APP_ID must be five digits, got "${appId}"`,
    )
  }
  return { QUORVI_SERVICE_URL: url, QUORVI_APP_ID: appId }
}

// The page never uses CSS-variables themes (createTheme with `cssVariables`
// or `colorSchemes`), yet Material UI imports their code whatever the
// options: createTheme imports the CSS-variables theme builder, and
// ThemeProvider the CSS-variables provider it switches to for such a theme.
// The build replaces each with a stub that fails loudly should anyone ever
// ask for one. Each entry: the module imported, the importer, the stub.
const CSS_VARIABLES_STUBS = [
  {
    source: './createThemeWithVars.mjs',
    importer: '/@mui/material/styles/createTheme.mjs',
    code: 'export default function createThemeWithVars() {\n' +
      "  throw new Error('this page is built without CSS-variables themes')\n}\n",
  },
  {
    source: './ThemeProviderWithVars.mjs',
    importer: '/@mui/material/styles/ThemeProvider.mjs',
    code: 'export function CssVarsProvider() {\n' +
      "  throw new Error('this page is built without CSS-variables themes')\n}\n",
  },
]

function withoutCssVariablesThemes() {
  const prefix = '\0quorvi:no-css-variables:'
  return {
    name: 'quorvi-without-css-variables-themes',
    apply: 'build',
    enforce: 'pre',
    resolveId(source, importer) {
      const index = CSS_VARIABLES_STUBS.findIndex(
        (stub) => stub.source === source && importer?.endsWith(stub.importer),
      )
      return index >= 0 ? prefix + index : null
    },
    load(id) {
      return id.startsWith(prefix) ? CSS_VARIABLES_STUBS[Number(id.slice(prefix.length))].code : null
    },
  }
}

export default defineConfig(({ mode }) => {
  const isTest = mode === 'test' || process.env.VITEST !== undefined
  const settings = buildSettings(isTest)
  return {
    plugins: [react(), withoutCssVariablesThemes()],
    // Marks the built document's tags and a <meta property="csp-nonce"> with
    // a placeholder; the host serves each document with a fresh nonce in its
    // place and in the Content-Security-Policy (src/assets).
    html: isTest ? undefined : { cspNonce: 'QUORVI_CSP_NONCE' },
    define: {
      __QUORVI_SERVICE_URL__: JSON.stringify(settings.QUORVI_SERVICE_URL),
      __QUORVI_APP_ID__: JSON.stringify(settings.QUORVI_APP_ID),
    },
    build: {
      outDir: process.env.QUORVI_PAGE_OUT_DIR || fileURLToPath(new URL('./dist', import.meta.url)),
      emptyOutDir: true,
      // Every asset, fonts included, is a file of its own: never a data URL.
      assetsInlineLimit: 0,
      // One script, one style sheet: no preload helper, no modulepreload links.
      modulePreload: false,
      reportCompressedSize: false,
      rollupOptions: {
        output: {
          hashCharacters: 'hex',
          entryFileNames: 'assets/[name].[hash:8].js',
          chunkFileNames: 'assets/[name].[hash:8].js',
          assetFileNames: 'assets/[name].[hash:8][extname]',
          // The whole page program is one module.
          inlineDynamicImports: true,
        },
      },
    },
    test: {
      environment: 'jsdom',
      globals: false,
      setupFiles: ['./test/setup.js'],
      // The built page's checks (test/) need a page build: they run on
      // their own after it (vitest.built.config.js).
      include: ['src/**/*.test.{js,jsx}'],
      css: false,
      // Material UI's first render in a file can take seconds on a loaded
      // two-core machine; these limits only matter for a failing test.
      testTimeout: 60000,
    },
  }
})
