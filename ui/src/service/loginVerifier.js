// Login proof: the window that asks for a QR code keeps a random verifier and
// sends only its challenge; the service hands the ticket's token out only to
// a check that carries the verifier. Whoever merely sees the QR code (a screen
// share, a photo) cannot collect the session. Neither value is ever traced.

const VERIFIER_BYTES = 32

// base64url without padding, as the service expects.
function base64url(bytes) {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

// A fresh verifier: 32 bytes from the page's cryptographic source, as 43
// base64url characters. Kept in memory only, one per QR code.
export function newLoginVerifier() {
  return base64url(crypto.getRandomValues(new Uint8Array(VERIFIER_BYTES)))
}

// The challenge for `verifier`: its SHA-256, base64url without padding.
// Rejects where the page has no Web Crypto (not a secure context).
export async function loginChallenge(verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
  return base64url(new Uint8Array(digest))
}
