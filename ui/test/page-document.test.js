// The page document and the built page folder.
// Both are always checked. The built folder is $QUORVI_PAGE_OUT_DIR (the test
// build sets it), else the first that holds a build of the build folders
// scripts/setup makes and ui/dist; with none built, the check fails.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { URL as NodeURL, fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const uiDir = fileURLToPath(new NodeURL('..', import.meta.url))
const candidates = [join(uiDir, '../build-test/page'), join(uiDir, '../build/page'), join(uiDir, 'dist')]
const outDir =
  process.env.QUORVI_PAGE_OUT_DIR ||
  candidates.find((dir) => existsSync(join(dir, 'index.html'))) ||
  candidates[0]

const TITLE = 'Quorvi - 随时随地记录想法'
const ICON = '/quorvi.svg'
const SUBSETS = ['cyrillic', 'cyrillic-ext', 'greek', 'latin', 'latin-ext', 'vietnamese']
const WEIGHTS = ['300', '400', '500', '700']

function parse(file) {
  const text = readFileSync(file, 'utf8')
  return { text, doc: new DOMParser().parseFromString(text, 'text/html') }
}

// The items of the table that do not depend on the build.
function expectCommonShape(doc) {
  expect(doc.documentElement.getAttribute('lang')).toBe('en')
  expect(doc.characterSet).toBe('UTF-8')
  const metas = [...doc.head.querySelectorAll('meta:not([property="csp-nonce"])')]
  expect(metas.map((m) => m.outerHTML)).toEqual([
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
  ])
  expect(doc.title).toBe(TITLE)
  const links = [...doc.querySelectorAll('link[rel~="icon"]')]
  expect(links).toHaveLength(1)
  expect(links[0].getAttribute('type')).toBe('image/svg+xml')
  expect(links[0].getAttribute('href')).toBe(ICON)
  expect(existsSync(join(uiDir, 'public', ICON))).toBe(true)
  expect(doc.querySelectorAll('link[rel="modulepreload"]')).toHaveLength(0)
}

describe('source page document', () => {
  it('has the language, charset, viewport, title, icon, script, style sheet and root it needs', () => {
    const { doc } = parse(join(uiDir, 'index.html'))
    expectCommonShape(doc)
    // Vite turns this entry into the one module script of the built page.
    const scripts = [...doc.querySelectorAll('script')]
    expect(scripts).toHaveLength(1)
    expect(scripts[0].getAttribute('type')).toBe('module')
    expect(scripts[0].getAttribute('src')).toBe('/src/main.jsx')
    expect(doc.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(0)
    const root = doc.getElementById('root')
    expect(root.tagName).toBe('DIV')
    expect(root.childNodes).toHaveLength(0)
  })
})

describe(`built page folder (${outDir})`, () => {
  it('has a page document of exactly the tabled shape', () => {
    expect(existsSync(join(outDir, 'index.html')), 'no built page: run scripts/setup first').toBe(true)
    const { doc } = parse(join(outDir, 'index.html'))
    expectCommonShape(doc)
    const headTags = [...doc.head.children].map((el) => el.tagName)
    expect(headTags).toEqual(['META', 'LINK', 'META', 'TITLE', 'META', 'SCRIPT', 'LINK'])
    // Where the host puts each document's style nonce (src/assets): the
    // style engine reads it from the meta element.
    const nonced = [...doc.head.querySelectorAll('[nonce]')]
    expect(nonced.map((el) => el.tagName)).toEqual(['META', 'SCRIPT', 'LINK'])
    expect(nonced.every((el) => el.getAttribute('nonce') === 'QUORVI_CSP_NONCE')).toBe(true)
    expect(doc.head.querySelector('meta[property="csp-nonce"]')).toBe(nonced[0])
    const [script] = doc.head.querySelectorAll('script')
    expect(script.getAttribute('type')).toBe('module')
    expect(script.getAttribute('crossorigin')).toBe('')
    expect(script.getAttribute('src')).toMatch(/^\/assets\/index\.[0-9a-f]{8}\.js$/)
    expect(script.textContent).toBe('')
    const sheets = doc.querySelectorAll('link[rel="stylesheet"]')
    expect(sheets).toHaveLength(1)
    expect(sheets[0].getAttribute('href')).toMatch(/^\/assets\/index\.[0-9a-f]{8}\.css$/)
    // The script comes before the style sheet.
    expect(script.compareDocumentPosition(sheets[0]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(doc.querySelectorAll('script, style')).toHaveLength(1)
    expect(doc.body.children).toHaveLength(1)
    expect(doc.body.children[0].outerHTML).toBe('<div id="root"></div>')
    expect(doc.body.textContent.trim()).toBe('')
  })

  it('holds the 33 files of the asset table, fonts named with fingerprints', () => {
    const files = readdirSync(outDir, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => join(e.parentPath ?? e.path, e.name).slice(outDir.length + 1).split('\\').join('/'))
      .sort()
    expect(files).toHaveLength(33)
    const pattern = (name, ext) => new RegExp(`^assets/${name}\\.[0-9a-f]{8}\\.${ext}$`)
    const expected = [
      pattern('index', 'js'),
      pattern('index', 'css'),
      /^index\.html$/,
      /^logo\.png$/,
      new RegExp(`^${ICON.slice(1).replace('.', '\\.')}$`),
      ...WEIGHTS.map((w) => pattern(`roboto-all-${w}-normal`, 'woff')),
      ...SUBSETS.flatMap((s) => WEIGHTS.map((w) => pattern(`roboto-${s}-${w}-normal`, 'woff2'))),
    ]
    for (const re of expected) {
      expect(files.filter((f) => re.test(f)), String(re)).toHaveLength(1)
    }
    // The style sheet refers to every font file, and to no data URL.
    const css = readFileSync(join(outDir, files.find((f) => pattern('index', 'css').test(f))), 'utf8')
    expect(css).not.toMatch(/url\(\s*["']?data:/)
    for (const font of files.filter((f) => /\.woff2?$/.test(f))) {
      expect(css, font).toContain(`url(/${font})`)
    }
    const index = readFileSync(join(outDir, 'index.html'), 'utf8')
    expect(index).toContain(files.find((f) => pattern('index', 'js').test(f)))
  })
})
