// Which pieces of a note's text are web and mail addresses. Only http,
// https and mailto addresses (and bare "www." ones, opened as https) count;
// everything else, other schemes included, stays plain text.
import { tokenize } from 'linkifyjs'

// The host refuses longer addresses; such text is not shown as a link.
export const MAX_LINK_LENGTH = 4096

const LINK_START = /(?:https?:\/\/|mailto:|www\.)/i
const SCHEMES = new Set(['http:', 'https:', 'mailto:'])

// The address a found piece of text opens, or null when it is no link.
function addressOf(text) {
  const href = /^www\./i.test(text) ? `https://${text}` : text
  if (href.length > MAX_LINK_LENGTH) return null
  let url
  try {
    url = new URL(href)
  } catch {
    return null
  }
  if (!SCHEMES.has(url.protocol)) return null
  if (url.protocol !== 'mailto:' && (url.username !== '' || url.password !== '' || url.hostname === '')) {
    return null
  }
  if (url.protocol === 'mailto:' && url.pathname === '') return null
  return url.href
}

// Where an address ends that the finder ran into surrounding prose: Chinese
// text is written without spaces, so after an ASCII host the address stops
// at the first character beyond ASCII ("见https://example.com/a吧。").
// A host of another script keeps its characters up to full-width
// punctuation. Quotes and angle brackets, never raw in an address, end it.
function addressEnd(text) {
  const afterScheme = text.replace(/^[a-z]+:(?:\/\/)?/i, '')
  const host = afterScheme.split(/[/?#]/, 1)[0]
  // eslint-disable-next-line no-control-regex
  const beyond = /[^\x00-\x7f]/.test(host) ? /[\u3000-\u303f\uff00-\uffef"<>]/ : /[^\x21-\x7e]|["<>]/
  const match = beyond.exec(text)
  return match ? match.index : text.length
}

// The text split into plain pieces (strings) and links ({text, href}), in
// order; joined again they are the text exactly.
export function splitLinks(stored) {
  if (typeof stored !== 'string' && typeof stored !== 'number') return []
  const content = String(stored)
  // Most notes hold no address at all: those skip the finder.
  if (!LINK_START.test(content)) return content === '' ? [] : [content]
  const parts = []
  const pushText = (text) => {
    if (text === '') return
    if (typeof parts.at(-1) === 'string') parts[parts.length - 1] += text
    else parts.push(text)
  }
  for (const token of tokenize(content)) {
    const text = token.toString()
    const start = token.isLink ? text.search(LINK_START) : -1
    // "www." counts only at a word's start: "awww.example" is no address.
    if (start < 0 || (start > 0 && /[\w.-]/.test(text[start - 1]))) {
      pushText(text)
      continue
    }
    const rest = text.slice(start)
    const end = addressEnd(rest)
    const href = addressOf(rest.slice(0, end))
    if (href === null) {
      pushText(text)
      continue
    }
    pushText(text.slice(0, start))
    parts.push({ text: rest.slice(0, end), href })
    pushText(rest.slice(end))
  }
  return parts
}
