// The page's lint rules: the recommended ones, the rules of hooks, and the
// layering of src/ — components → state → service → host, each folder
// importing only from the folders after it (config.js is open to all).
import js from '@eslint/js'
import globals from 'globals'
import react from 'eslint-plugin-react'
import reactHooks from 'eslint-plugin-react-hooks'

const LAYERS = ['components', 'hooks', 'state', 'service', 'host']

// A folder may not import from the folders before it in LAYERS. Hooks sit
// beside components: both may use state, neither may be used by state.
function layerRule(layer) {
  const forbidden =
    layer === 'hooks' ? ['components'] : LAYERS.slice(0, LAYERS.indexOf(layer))
  if (forbidden.length === 0) return {}
  return {
    'no-restricted-imports': [
      'error',
      {
        patterns: forbidden.map((name) => ({
          group: [`../${name}/*`, `../../${name}/*`, `**/src/${name}/*`],
          message: `src/${layer} sits below src/${name} and may not import from it.`,
        })),
      },
    ],
  }
}

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  react.configs.flat.recommended,
  react.configs.flat['jsx-runtime'],
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: {
        ...globals.browser,
        // Replaced at build time (vite.config.js `define`).
        __QUORVI_SERVICE_URL__: 'readonly',
        __QUORVI_APP_ID__: 'readonly',
      },
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    settings: { react: { version: '18.3' } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Material UI components take their props as designed; the page has no
      // PropTypes and does not want them.
      'react/prop-types': 'off',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  // Build settings and the tests of the built page run in Node.
  {
    files: ['*.config.js', 'test/**'],
    languageOptions: { globals: globals.node },
  },
  ...LAYERS.map((layer) => ({
    files: [`src/${layer}/**/*.{js,jsx}`],
    ignores: ['**/*.test.{js,jsx}'],
    rules: layerRule(layer),
  })),
]
