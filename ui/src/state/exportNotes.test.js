import { describe, expect, it, vi } from 'vitest'
import { FORMATS, markdownSection } from '../service/exportFormat.js'
import { CANCELLED_REASON, checkPage, exportNotes, suggestedName } from './exportNotes.js'

const ok = (data) => ({ code: 0, message: 'ok', data })
const note = (id, content = `note ${id}`) => ({ id, content, created_at: `2026-12-16 09:30:${String(id % 60).padStart(2, '0')}` })

// jsdom's Blob has no text(); a FileReader reads it as UTF-8.
function blobText(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result)
    reader.onerror = () => reject(reader.error)
    reader.readAsText(blob)
  })
}

// Markdown's own reading of a fenced block: the lines between the fences.
function unfence(section) {
  const lines = section.split('\n')
  const fence = lines[2]
  const close = lines.lastIndexOf(fence)
  return lines.slice(3, close).join('\n')
}

const TEXTS = [
  ['line breaks', 'a\nb\n\nc'],
  ['leading and trailing spaces', '   spaced   '],
  ['blank lines around', '\n\ntext\n\n'],
  ['a heading lookalike', '# not a heading'],
  ['a fence', '```'],
  ['a fenced block', '```js\ncode\n```'],
  ['a longer run of backticks', 'x ````` y ` z'],
  ['emoji', '🙂 👩‍👩‍👧 🇨🇳'],
  ['Chinese', '随时随地记录想法，中文标点。'],
  ['CRLF and tabs', 'a\r\n\tb'],
  ['only spaces', '   '],
]

describe('the Markdown writer', () => {
  it.each(TEXTS)('keeps %s byte for byte inside a fence longer than any run', (_name, text) => {
    const section = markdownSection(note(1, text))
    expect(section.startsWith('## 2026-12-16 09:30:01\n\n')).toBe(true)
    const fence = section.split('\n')[2]
    expect(fence).toMatch(/^`{3,}$/)
    const runs = [...text.matchAll(/`+/g)].map((m) => m[0].length)
    expect(fence.length).toBeGreaterThan(Math.max(0, ...runs))
    expect(section.endsWith(`\n${fence}\n\n`)).toBe(true)
    expect(unfence(section)).toBe(text)
  })

  it('puts a time with line breaks on one heading line', () => {
    expect(markdownSection({ id: 1, content: 'x', created_at: 'a\nb\r\nc' }).split('\n')[0]).toBe('## a b c')
  })

  it('lists the pages oldest first, each page turned around', async () => {
    const newest = FORMATS.markdown.page([note(4), note(3)])
    const oldest = FORMATS.markdown.page([note(2), note(1)])
    const text = await blobText(FORMATS.markdown.whole([oldest, newest]))
    expect(text).toBe([1, 2, 3, 4].map((id) => markdownSection(note(id))).join(''))
  })
})

describe('the JSON writer', () => {
  it.each(TEXTS)('gives back %s exactly as the service sent it', async (_name, text) => {
    const sent = { id: 5, content: text, created_at: '2026-12-16 09:30:05', extra: { kept: true } }
    const written = await blobText(FORMATS.json.whole([FORMATS.json.page([sent])]))
    expect(JSON.parse(written)).toEqual([sent])
  })

  it('writes one note a line, oldest first, and an empty list as []', async () => {
    const pages = [FORMATS.json.page([note(2), note(1)]), FORMATS.json.page([note(3)])]
    expect(await blobText(FORMATS.json.whole(pages))).toBe(
      `[\n${[1, 2, 3].map((id) => JSON.stringify(note(id))).join(',\n')}\n]\n`,
    )
    expect(await blobText(FORMATS.json.whole([]))).toBe('[]\n')
  })
})

describe('paging', () => {
  it.each([
    ['a failure envelope', { code: -1, message: 'request error' }, 0, 'request error'],
    ['a refusal without a message', { code: 40101 }, 0, 'request error'],
    ['a refusal with one', { code: 40101, message: '登录已过期，请重新登录' }, 0, '登录已过期，请重新登录'],
    ['a list that is not one', ok({}), 0, '笔记列表无效'],
    ['a note without an id', ok([{ content: 'x' }]), 0, '笔记列表无效'],
    ['ids that do not fall', ok([note(3), note(3)]), 0, '笔记列表的顺序不对'],
    ['a page no older than its lastId', ok([note(9)]), 9, '笔记列表的顺序不对'],
  ])('stops on %s', (_name, answer, lastId, reason) => {
    expect(() => checkPage(answer, lastId)).toThrow(reason)
  })

  it('asks with the last id of each page until a page is empty', async () => {
    const fetchPage = vi.fn(async (lastId) => {
      if (lastId === 0) return ok([note(6), note(5), note(4)])
      if (lastId === 4) return ok([note(3), note(2)])
      if (lastId === 2) return ok([note(1)])
      return ok([])
    })
    let written
    const host = {
      choose: async () => ({ stage: 'chosen', ticket: 't', format: 'markdown', name: 'a.md' }),
      write: async (blob, name, ticket) => {
        written = { text: await blobText(blob), name, ticket }
        return { stage: 'written', name }
      },
    }
    const progress = []
    const result = await exportNotes({ host, fetchPage, onProgress: (n) => progress.push(n) })
    expect(result).toEqual({ outcome: 'written', count: 6 })
    expect(fetchPage.mock.calls.map(([id]) => id)).toEqual([0, 4, 2, 1])
    expect(progress).toEqual([3, 5, 6])
    expect(written).toEqual({
      text: [1, 2, 3, 4, 5, 6].map((id) => markdownSection(note(id))).join(''),
      name: 'a.md',
      ticket: 't',
    })
  })
})

describe('an export', () => {
  const chosen = { stage: 'chosen', ticket: 't', format: 'json', name: 'a.json' }

  it('fetches nothing when the dialog is cancelled', async () => {
    const fetchPage = vi.fn()
    const host = { choose: async () => ({ stage: 'cancelled' }), write: vi.fn() }
    expect(await exportNotes({ host, fetchPage })).toEqual({ outcome: 'cancelled', count: 0 })
    expect(fetchPage).not.toHaveBeenCalled()
    expect(host.write).not.toHaveBeenCalled()
  })

  it('stops at the page it is cancelled during and writes nothing', async () => {
    const controller = new AbortController()
    const fetchPage = vi.fn(async (lastId) => {
      if (lastId !== 0) controller.abort()
      return ok(lastId === 0 ? [note(3), note(2)] : [note(1)])
    })
    const host = { choose: async () => chosen, write: vi.fn() }
    const result = await exportNotes({ host, fetchPage, signal: controller.signal })
    expect(result).toMatchObject({ outcome: 'failed', reason: CANCELLED_REASON, count: 2 })
    expect(fetchPage).toHaveBeenCalledTimes(2)
    expect(host.write).not.toHaveBeenCalled()
  })

  it('writes nothing when a page fails, and says why', async () => {
    const fetchPage = vi.fn(async (lastId) => (lastId === 0 ? ok([note(2)]) : { code: -1, message: 'request error' }))
    const host = { choose: async () => chosen, write: vi.fn() }
    expect(await exportNotes({ host, fetchPage })).toEqual({ outcome: 'failed', count: 1, reason: 'request error' })
    expect(host.write).not.toHaveBeenCalled()
  })

  it('passes on the host\'s reason when the file cannot be written', async () => {
    const host = { choose: async () => chosen, write: async () => ({ stage: 'failed', reason: '磁盘已满' }) }
    expect(await exportNotes({ host, fetchPage: async () => ok([]) })).toEqual({ outcome: 'failed', count: 0, reason: '磁盘已满' })
  })

  it('proposes the local date in the file name', () => {
    expect(suggestedName(new Date(2026, 0, 5, 23, 59))).toBe('quorvi-笔记-2026-01-05.md')
  })
})
