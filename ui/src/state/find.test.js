import { describe, expect, it } from 'vitest'
import { fillingText, matchCountText } from './find.js'

describe('find texts', () => {
  it('words the count and the progress while older notes load in Chinese', () => {
    expect(matchCountText(0)).toBe('0 条匹配')
    expect(matchCountText(12)).toBe('12 条匹配')
    expect(fillingText(1000)).toBe('已查找 1000 条，正在载入更早的笔记…')
  })
})
