import { describe, expect, it } from 'vitest'
import { filterNotes, matchCountText, searchTerm } from './find.js'

const note = (id, content) => ({ id, ctime: { timestamp: 0, text: '' }, text: { content } })
const NOTES = [
  note(1, 'Buy MILK and bread'),
  note(2, '明天下午三点开会'),
  note(3, 'Straße und Öl'),
  note(4, '会议纪要：milk tea'),
  { id: 5, ctime: { timestamp: 0, text: '' } },
  note(6, '  spaced  out  '),
]
const ids = (notes) => notes.map((n) => n.id)

describe('finding notes', () => {
  it.each([
    ['milk', [1, 4]],
    ['MILK', [1, 4]],
    ['Milk Tea', [4]],
    ['会', [2, 4]],
    ['开会', [2]],
    ['öl', [3]],
    ['STRASSE', []], // no folding beyond case
    ['straße', [3]],
    ['  bread ', [1]], // the typed text's own edges do not count
    ['spaced  out', [6]], // inner spaces do
    ['nothing like it', []],
  ])('"%s" matches notes %j, in their order', (typed, expected) => {
    expect(ids(filterNotes(NOTES, searchTerm(typed)))).toEqual(expected)
  })

  it('filters nothing for a blank search or one every note matches, and returns the same list', () => {
    for (const typed of ['', '   ', '\n']) {
      expect(filterNotes(NOTES, searchTerm(typed))).toBe(NOTES)
    }
    const all = [note(1, 'a note'), note(2, 'another note')]
    expect(filterNotes(all, 'note')).toBe(all)
  })

  it('sees a note whose text changed as the new text', () => {
    const first = note(1, 'old words')
    expect(ids(filterNotes([first], 'old'))).toEqual([1])
    const edited = { ...first, text: { content: 'new words' } }
    expect(ids(filterNotes([edited], 'old'))).toEqual([])
    expect(ids(filterNotes([edited], 'new'))).toEqual([1])
  })

  it('words the count in Chinese', () => {
    expect(matchCountText(0)).toBe('0 条匹配')
    expect(matchCountText(12)).toBe('12 条匹配')
  })
})
