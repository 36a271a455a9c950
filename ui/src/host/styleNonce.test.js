import { describe, expect, it } from 'vitest'
import { createStyleCache } from './styleNonce.js'

const documentOf = (html) => new DOMParser().parseFromString(html, 'text/html')

describe('createStyleCache', () => {
  it('gives every style element the nonce of the document, or none without one', () => {
    expect(createStyleCache(documentOf('<meta property="csp-nonce" nonce="0f1e2d3c">')).nonce).toBe('0f1e2d3c')
    expect(createStyleCache(documentOf('<meta name="viewport">')).nonce).toBeUndefined()
  })
})
