// The source page document, the entry Vite builds the page from. The built
// page has checks of its own (ui/test/, run after a build).
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { expectCommonShape, parse, uiDir } from '../test/document-shape.js'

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
