// What a typed search matches in a note's text, and the #tags a text
// carries. Both sides are compared after Unicode NFKC and case folding, so
// full-width and compatibility forms and either case match alike; Chinese
// matches as written.
import { splitLinks } from './noteLinks.js'

// Upper then lower case: full case folding for the letters that matter in
// notes ("ß" = "SS" = "ss", final sigma = sigma).
export function fold(text) {
  return text.normalize('NFKC').toUpperCase().toLowerCase()
}

// A tag: "#" (or its full-width form) and then letters, digits or CJK
// characters (with their combining marks) up to the next space or
// punctuation. Not after a Latin letter or digit ("C#", "a#b", "&#38;").
const TAG = /(?<![A-Za-z0-9&])[#＃][\p{L}\p{N}\p{M}]+/gu
const TAG_WORD = /^#[\p{L}\p{N}\p{M}]+$/u

// The pieces of a plain (link-free) text: strings and { tag } objects, in
// order; joined again they are the text.
export function splitTags(text) {
  const parts = []
  let at = 0
  for (const match of text.matchAll(TAG)) {
    if (match.index > at) parts.push(text.slice(at, match.index))
    parts.push({ tag: match[0] })
    at = match.index + match[0].length
  }
  if (at < text.length) parts.push(text.slice(at))
  return parts
}

// The tags of a note's text (never inside a link), folded, without repeats.
export function tagsOf(content) {
  const tags = new Set()
  for (const part of splitLinks(content)) {
    if (typeof part !== 'string') continue
    for (const match of part.matchAll(TAG)) tags.add(fold(match[0]))
  }
  return [...tags]
}

// The words of a typed search, folded: blank input gives none (it filters
// nothing). Each word is { text, tag }: a word that is a whole tag matches
// notes carrying exactly that tag; any other word matches anywhere.
export function queryWords(input) {
  const seen = new Set()
  const words = []
  for (const text of fold(String(input ?? '')).split(/\s+/u)) {
    if (text === '' || seen.has(text)) continue
    seen.add(text)
    words.push({ text, tag: TAG_WORD.test(text) })
  }
  return words
}

// Folded text and tags, once per note content: typing another letter folds
// no text again.
const cache = new Map()
const CACHE_LIMIT = 50000
function indexOf(content) {
  let entry = cache.get(content)
  if (entry === undefined) {
    const tags = content.includes('#') || content.includes('＃') ? tagsOf(content) : []
    entry = { text: fold(content), tags }
    if (cache.size >= CACHE_LIMIT) cache.clear()
    cache.set(content, entry)
  }
  return entry
}

export function noteMatches(note, words) {
  const content = note?.text?.content
  if (typeof content !== 'string') return false
  const { text, tags } = indexOf(content)
  return words.every((word) => (word.tag ? tags.includes(word.text) : text.includes(word.text)))
}

// The notes matching every word, in their order; `notes` itself for no
// words.
export function matchNotes(notes, words) {
  if (words.length === 0) return notes
  return notes.filter((note) => noteMatches(note, words))
}

// A code point with the combining marks after it: folded on its own, its
// pieces still map back to where they were written.
const CLUSTER = /\P{M}\p{M}*|\p{M}+/gsu

// Where the words occur in `content`, as sorted, merged [start, end) ranges
// of the text as written.
export function matchRanges(content, words) {
  if (typeof content !== 'string' || content === '' || words.length === 0) return []
  let folded = ''
  // starts[i]: where in `content` the cluster holding folded[i] begins;
  // ends[i]: where it ends.
  const starts = []
  const ends = []
  for (const match of content.matchAll(CLUSTER)) {
    const piece = fold(match[0])
    for (let i = 0; i < piece.length; i += 1) {
      starts.push(match.index)
      ends.push(match.index + match[0].length)
    }
    folded += piece
  }
  const ranges = []
  for (const { text } of words) {
    for (let at = folded.indexOf(text); at >= 0; at = folded.indexOf(text, at + text.length)) {
      ranges.push([starts[at], ends[at + text.length - 1]])
    }
  }
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1])
  const merged = []
  for (const range of ranges) {
    const last = merged.at(-1)
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1])
    else merged.push([...range])
  }
  return merged
}
