import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { beforeEach, describe, expect, it } from 'vitest'
import { CopyFill, FIRST_RETRY_MS, MAX_RETRY_MS } from './copyFill.js'
import { NoteCopy } from './noteCopy.js'

const serviceNote = (id) => ({ id, content: `note ${id}`, created_at: `2024-05-01 ${id}` })

// The service's list: pages of `size`, newest first, older than lastId.
function service(ids, size = 3) {
  const state = { ids: [...ids], calls: [], fail: 0 }
  state.getNoteList = async (lastId) => {
    state.calls.push(lastId)
    if (state.fail > 0) {
      state.fail -= 1
      return { code: -1, message: 'request error' }
    }
    const older = state.ids.filter((id) => lastId === 0 || id < lastId).sort((a, b) => b - a)
    return { code: 0, data: older.slice(0, size).map(serviceNote) }
  }
  return state
}

const stored = async (userId) => {
  const { copy, records, complete } = await NoteCopy.open(userId)
  copy.close()
  return { ids: records.map((r) => r.id), complete }
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory()
})

function fillOf(api, copy, extra = {}) {
  const waits = []
  const pages = []
  const fill = new CopyFill({
    api: { whenNoWrites: async () => {}, ...api },
    copy,
    onPage: (records) => pages.push(records.map((r) => r.id)),
    wait: async (ms) => waits.push(ms),
    ...extra,
  })
  return { fill, waits, pages }
}

describe('filling the local copy', () => {
  it('pages down to the oldest note with lastId, one page at a time, and is then complete', async () => {
    const api = service([1, 2, 3, 4, 5, 6, 7, 8])
    const { copy } = await NoteCopy.open(7)
    const { fill, pages } = fillOf(api, copy)
    await fill.run()
    copy.close()
    expect(api.calls).toEqual([0, 6, 3, 1])
    expect(pages).toEqual([[8, 7, 6], [5, 4, 3], [2, 1]])
    expect(await stored(7)).toEqual({ ids: [1, 2, 3, 4, 5, 6, 7, 8], complete: true })
  })

  it('stops at a page of notes already met, for a service that ignores lastId', async () => {
    const api = service([1, 2, 3])
    api.getNoteList = async (lastId) => {
      api.calls.push(lastId)
      return { code: 0, data: [3, 2, 1].map(serviceNote) }
    }
    const { copy } = await NoteCopy.open(7)
    await fillOf(api, copy).fill.run()
    copy.close()
    expect(api.calls).toEqual([0, 1])
    expect(await stored(7)).toEqual({ ids: [1, 2, 3], complete: true })
  })

  it('drops at the end of a whole pass what was deleted elsewhere, keeping what the window met meanwhile', async () => {
    const { copy } = await NoteCopy.open(7)
    await copy.put([1, 2, 3, 4, 5].map(serviceNote))
    const api = service([1, 3, 5])
    const { fill } = fillOf(api, copy)
    fill.saw([9]) // published by the window while the pass ran
    await copy.put([serviceNote(9)])
    await fill.run()
    copy.close()
    expect(await stored(7)).toEqual({ ids: [1, 3, 5, 9], complete: true })
  })

  it('asks for no page while a publish or delete is in flight, and never brings back a note deleted meanwhile', async () => {
    const { copy } = await NoteCopy.open(7)
    const api = service([1, 2, 3, 4, 5, 6])
    let release
    let writing = false
    const events = []
    const list = api.getNoteList
    const { fill } = fillOf(
      {
        getNoteList: async (lastId) => {
          events.push(`page ${lastId}${writing ? ' during a write' : ''}`)
          const answer = await list(lastId)
          if (lastId === 0) {
            // A delete of note 5 starts while the first page is on its way.
            writing = true
            api.ids = api.ids.filter((id) => id !== 5)
            fill.deleted([5])
            setTimeout(() => {
              writing = false
              release()
            }, 0)
          }
          return answer
        },
        whenNoWrites: () => (writing ? new Promise((resolve) => (release = resolve)) : Promise.resolve()),
      },
      copy,
    )
    await fill.run()
    copy.close()
    expect(events.every((event) => !event.includes('during a write'))).toBe(true)
    expect(await stored(7)).toEqual({ ids: [1, 2, 3, 4, 6], complete: true })
  })

  it('asks again after a failed page, waiting longer each time up to a limit', async () => {
    const { copy } = await NoteCopy.open(7)
    const api = service([1, 2])
    api.fail = 7
    const { fill, waits } = fillOf(api, copy)
    await fill.run()
    copy.close()
    const retries = waits.filter((ms) => ms >= FIRST_RETRY_MS)
    expect(retries).toEqual([3000, 6000, 12000, 24000, 48000, MAX_RETRY_MS, MAX_RETRY_MS])
    expect(await stored(7)).toEqual({ ids: [1, 2], complete: true })
  })

  it('writes nothing more once stopped', async () => {
    const { copy } = await NoteCopy.open(7)
    const api = service([1, 2, 3, 4, 5, 6])
    const { fill } = fillOf(
      {
        getNoteList: async (lastId) => {
          const answer = await api.getNoteList(lastId)
          if (lastId !== 0) fill.stop()
          return answer
        },
      },
      copy,
    )
    await fill.run()
    copy.close()
    expect(await stored(7)).toEqual({ ids: [4, 5, 6], complete: false })
  })
})
