import { describe, expect, it } from 'vitest'
import { matchNotes, matchRanges, queryWords, splitTags, tagsOf } from './noteMatch.js'

const note = (id, content) => ({ id, ctime: { timestamp: 0, text: '' }, text: { content } })
const NOTES = [
  note(1, 'Buy MILK and bread'),
  note(2, '明天下午三点开会'),
  note(3, 'Straße und Öl'),
  note(4, '会议纪要：milk tea'),
  { id: 5, ctime: { timestamp: 0, text: '' } },
  note(6, '  spaced  out  '),
  note(7, 'ＡＢＣ全角 ｆｕｌｌ ﬁne'),
  note(8, 'abc lower'),
  note(9, '读完了 #读书 #Reading'),
  note(10, '#读书会 周六'),
  note(11, 'see https://example.com/#读书 and C# code'),
  note(12, 'price # 5, a lone # here, issue#7'),
  note(13, '全角井号＃读书'),
]
const ids = (notes) => notes.map((n) => n.id)
const find = (typed) => ids(matchNotes(NOTES, queryWords(typed)))

describe('matching typed words', () => {
  it.each([
    ['milk', [1, 4]],
    ['MILK', [1, 4]],
    ['Milk Tea', [4]], // every word must match, anywhere
    ['tea milk', [4]],
    ['milk bread', [1]],
    ['milk nothing', []],
    ['会', [2, 4, 10]],
    ['开会', [2]],
    ['下午 开会', [2]],
    ['öl', [3]],
    ['ÖL', [3]],
    ['STRASSE', [3]], // case folding, not only lower case
    ['straße', [3]],
    ['abc', [7, 8]], // full-width letters are the same letters
    ['ＡＢＣ', [7, 8]],
    ['ABC', [7, 8]],
    ['FULL', [7]],
    ['fine', [7]], // the "ﬁ" ligature is f and i
    ['  bread ', [1]],
    ['spaced\u3000out', [6]], // an ideographic space separates words too
    ['nothing like it', []],
  ])('"%s" matches notes %j, in their order', (typed, expected) => {
    expect(find(typed)).toEqual(expected)
  })

  it.each([
    ['#读书', [9, 13]], // exactly the notes carrying the tag, full-width # too
    ['#reading', [9]],
    ['#READING', [9]],
    ['#读书会', [10]],
    ['#读', []], // a tag matches whole
    ['读书', [9, 10, 11, 13]], // the words without # match anywhere, links too
    ['#读书 周六', []],
    ['#5', []], // "# 5" carries no tag
    ['#7', []], // nor "issue#7"
  ])('tag search "%s" matches notes %j', (typed, expected) => {
    expect(find(typed)).toEqual(expected)
  })

  it('filters nothing for blank input and gives the same list back', () => {
    for (const typed of ['', '   ', '\n', '\u3000']) {
      expect(queryWords(typed)).toEqual([])
      expect(matchNotes(NOTES, queryWords(typed))).toBe(NOTES)
    }
  })

  it('sees a note whose text changed as the new text', () => {
    const first = note(1, 'old words')
    expect(ids(matchNotes([first], queryWords('old')))).toEqual([1])
    const edited = { ...first, text: { content: 'new words' } }
    expect(ids(matchNotes([edited], queryWords('old')))).toEqual([])
    expect(ids(matchNotes([edited], queryWords('new')))).toEqual([1])
  })
})

describe('tags in a text', () => {
  it.each([
    ['#读书', ['#读书']],
    ['今天#读书，明天#跑步。', ['#读书', '#跑步']], // punctuation ends a tag; CJK before # is fine
    ['#Reading #reading #READING', ['#reading']],
    ['#2026年 #a_b #x-y', ['#2026年', '#a', '#x']],
    ['＃全角', ['＃全角']],
    ['#', []],
    ['# ', []],
    ['a # b', []],
    ['#!', []],
    ['C# and F#', []],
    ['issue#7 &#38;', []],
    ['https://example.com/#读书', []], // never inside a link
    ['www.example.com/a#b #外面', ['#外面']],
    ['mailto:a@example.com#x', []],
    ['#café', ['#café']], // combining marks stay in the tag
  ])('%j carries %j', (text, expected) => {
    expect(tagsOf(text)).toEqual(expected.map((tag) => tag.normalize('NFKC').toLowerCase()))
  })

  it('splits plain text into text and tags that join back to it', () => {
    const text = '早上 #读书，then #Run! # none'
    const parts = splitTags(text)
    expect(parts).toEqual(['早上 ', { tag: '#读书' }, '，then ', { tag: '#Run' }, '! # none'])
    expect(parts.map((part) => (typeof part === 'string' ? part : part.tag)).join('')).toBe(text)
  })
})

describe('where the words are in the text as written', () => {
  it.each([
    ['Buy MILK and milk', 'milk', [[4, 8], [13, 17]]],
    ['ＡＢＣ全角', 'abc', [[0, 3]]], // full-width letters map back one to one
    ['ﬁne', 'fi', [[0, 1]]], // a ligature is marked whole
    ['Straße', 'strasse', [[0, 6]]],
    ['cafe\u0301 bar', 'café', [[0, 5]]], // a letter with its combining mark
    ['milk tea', 'tea milk', [[0, 4], [5, 8]]],
    ['aaa', 'aa', [[0, 2]]],
    ['明天下午开会', '下午 开会', [[2, 6]]], // touching matches merge
    ['nothing', 'x', []],
  ])('in %j, "%s" is at %j', (content, typed, expected) => {
    expect(matchRanges(content, queryWords(typed))).toEqual(expected)
  })
})
