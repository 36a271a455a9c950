import { describe, expect, it } from 'vitest'
import { appendNote, mergeNewest, prependOlder, removeNote } from './noteList.js'

const notes = (...ids) => ids.map((id) => ({ id, text: { content: `n${id}` } }))
const ids = (list) => list.map((note) => note.id)

describe('mergeNewest', () => {
  it.each([
    { name: 'first load', current: [], page: [1, 2], known: [], result: [1, 2] },
    { name: 'replaces what the page covers', current: [1, 2, 3], page: [1, 3], known: [1, 2, 3], result: [1, 3] },
    { name: 'a page of nothing empties the list', current: [1, 2], page: [], known: [1, 2], result: [] },
    { name: 'older pages stay in front', current: [1, 2, 3, 4, 5], page: [3, 5, 6], known: [1, 2, 3, 4, 5], result: [1, 2, 3, 5, 6] },
    { name: 'a note appended meanwhile stays at the end', current: [1, 2, 9], page: [1, 2], known: [1, 2], result: [1, 2, 9] },
    { name: 'a note appended meanwhile that the page has is not doubled', current: [1, 2, 9], page: [1, 2, 9], known: [1, 2], result: [1, 2, 9] },
    { name: 'appended during the first load', current: [9], page: [1, 2], known: [], result: [1, 2, 9] },
  ])('$name', ({ current, page, known, result }) => {
    expect(ids(mergeNewest(notes(...current), notes(...page), new Set(known)))).toEqual(result)
  })

  it('never holds one id twice, whatever it is given', () => {
    expect(ids(mergeNewest(notes(1, 1, 2), notes(2, 2, 3), new Set([1])))).toEqual([1, 2, 3])
  })
})

describe('list edits', () => {
  it('prependOlder adds only notes not shown, and keeps the list when none is new', () => {
    const current = notes(3, 4)
    expect(ids(prependOlder(current, notes(1, 2, 3)))).toEqual([1, 2, 3, 4])
    expect(prependOlder(current, notes(3, 4))).toBe(current)
    expect(prependOlder(current, [])).toBe(current)
  })

  it('appendNote and removeNote leave the list alone when there is nothing to do', () => {
    const current = notes(1, 2)
    expect(appendNote(current, notes(2)[0])).toBe(current)
    expect(ids(appendNote(current, notes(3)[0]))).toEqual([1, 2, 3])
    expect(removeNote(current, 5)).toBe(current)
    expect(ids(removeNote(current, 1))).toEqual([2])
  })
})
