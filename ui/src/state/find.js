// The find field's words as the page shows them, and what the cards need
// while a search is typed: its words (to mark what they match) and what
// activating a #tag does.
import { createContext } from 'react'

const NO_WORDS = []

// words: from queryWords (noteMatch.js); onTag(tag): puts the tag in the
// find field, or null where no search can be opened.
export const FindContext = createContext({ words: NO_WORDS, onTag: null })

// The count shown beside the field.
export function matchCountText(count) {
  return `${count} 条匹配`
}

// Said while the local copy is still being filled with older notes.
export function fillingText(searched) {
  return `已查找 ${searched} 条，正在载入更早的笔记…`
}
