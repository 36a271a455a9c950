// What the source page document and the built one share.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { URL as NodeURL, fileURLToPath } from 'node:url'
import { expect } from 'vitest'

// Node's URL: the test environment's own (jsdom) knows no file: paths.
export const uiDir = fileURLToPath(new NodeURL('..', import.meta.url))

export const TITLE = 'Quorvi - 随时随地记录想法'
export const ICON = '/quorvi.svg'
export const SUBSETS = ['cyrillic', 'cyrillic-ext', 'greek', 'latin', 'latin-ext', 'vietnamese']
export const WEIGHTS = ['300', '400', '500', '700']

export function parse(file) {
  const text = readFileSync(file, 'utf8')
  return { text, doc: new DOMParser().parseFromString(text, 'text/html') }
}

// The items of the table that do not depend on the build.
export function expectCommonShape(doc) {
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
