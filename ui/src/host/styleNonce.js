// The style engine's cache: every <style> element it adds carries the nonce
// the host put in this document's policy, so styles come only from the page
// (the policy refuses any other inline style element).
import createCache from '@emotion/cache'

export function styleNonce(doc = document) {
  const meta = doc.querySelector('meta[property="csp-nonce"]')
  // The nonce content attribute is hidden once the policy applies; the
  // property keeps it.
  return meta?.nonce || meta?.getAttribute('nonce') || undefined
}

export function createStyleCache(doc = document) {
  return createCache({ key: 'css', nonce: styleNonce(doc) })
}
