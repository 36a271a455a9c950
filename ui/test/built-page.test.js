// The built page folder: $QUORVI_PAGE_OUT_DIR (the test build sets it), else
// the first that holds a build of the build folders scripts/setup makes and
// ui/dist; with none built, the check fails. Run after a page build:
// `npm run test:built` (ctest page_built).
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { ICON, SUBSETS, WEIGHTS, expectCommonShape, parse, uiDir } from './document-shape.js'

const candidates = [join(uiDir, '../build-test/page'), join(uiDir, '../build/page'), join(uiDir, 'dist')]
const outDir = resolve(
  process.env.QUORVI_PAGE_OUT_DIR ||
    candidates.find((dir) => existsSync(join(dir, 'index.html'))) ||
    candidates[0],
)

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
