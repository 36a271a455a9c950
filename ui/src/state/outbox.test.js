import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FIRST_DELAY_MS, MAX_DELAY_MS, Outbox } from './outbox.js'
import { loadOutbox } from './outboxStorage.js'

const FAILURE = { code: -1, message: 'request error' }
const ok = (data) => ({ code: 0, message: 'ok', data })
const note = (id, content) => ({ id, content, created_at: '2026-12-17 10:00:00' })

// A service whose answers the test chooses, recording every create.
function fakeService() {
  const service = {
    up: true,
    notes: [],
    nextId: 100,
    creates: [],
    listFails: false,
    refuse: null, // { code, message } for the next creates
    honoursKey: true,
    async createNote(content, key) {
      service.creates.push({ content, key })
      if (!service.up) return FAILURE
      if (service.refuse) return service.refuse
      const earlier = service.honoursKey && service.notes.find((n) => n.key === key)
      if (earlier) return ok(note(earlier.id, content))
      const made = { ...note(service.nextId++, content), key }
      service.notes.push(made)
      return ok(note(made.id, content))
    },
    async getNoteList() {
      if (!service.up || service.listFails) return FAILURE
      return ok([...service.notes].reverse().map(({ id, content }) => note(id, content)))
    },
  }
  return service
}

function makeOutbox(service, overrides = {}) {
  const sent = []
  const outbox = new Outbox({
    userId: 7,
    api: service,
    storage: localStorage,
    onSent: (n) => sent.push(n),
    ...overrides,
  })
  outbox.start()
  return { outbox, sent }
}

const LOADED_EMPTY = []

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('outbox', () => {
  it('sends queued notes one at a time in the order written, once each, after back-off', async () => {
    const service = fakeService()
    service.up = false
    const { outbox, sent } = makeOutbox(service)
    outbox.add('one', LOADED_EMPTY, 'key-1')
    outbox.add('two', LOADED_EMPTY, 'key-2')
    outbox.add('three', LOADED_EMPTY, 'key-3')
    await vi.advanceTimersByTimeAsync(0)
    expect(outbox.count).toBe(3)

    // 3 s, 6 s, 12 s, ... up to 60 s between tries while it is down.
    const tries = () => service.creates.length
    expect(tries()).toBe(0) // the newest page comes first (these may have landed) and failed
    service.up = true
    await vi.advanceTimersByTimeAsync(FIRST_DELAY_MS - 1)
    expect(outbox.count).toBe(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(sent.map((n) => n.content)).toEqual(['one', 'two', 'three'])
    expect(service.notes.map((n) => n.content)).toEqual(['one', 'two', 'three'])
    expect(outbox.count).toBe(0)
    expect(localStorage.getItem('outbox:7')).toBeNull()
  })

  it('doubles the wait up to 60 s and goes at once when another request succeeds', async () => {
    const service = fakeService()
    service.up = false
    const setTimer = vi.fn((run, ms) => setTimeout(run, ms))
    const { outbox } = makeOutbox(service, { setTimer })
    outbox.add('one', LOADED_EMPTY, 'key-1')
    await vi.advanceTimersByTimeAsync(0)
    for (let i = 0; i < 7; i += 1) await vi.advanceTimersByTimeAsync(MAX_DELAY_MS)
    const waits = setTimer.mock.calls.map(([, ms]) => ms)
    expect(waits.slice(0, 7)).toEqual([3000, 6000, 12000, 24000, 48000, 60000, 60000])
    expect(Math.max(...waits)).toBe(MAX_DELAY_MS)

    service.up = true
    outbox.kick()
    await vi.advanceTimersByTimeAsync(0)
    expect(outbox.count).toBe(0)
    expect(service.notes).toHaveLength(1)
  })

  it('backs off even though its own newest page succeeds while creates fail', async () => {
    const service = fakeService()
    let outbox
    const api = {
      getNoteList: async () => {
        const answer = await service.getNoteList()
        outbox.kick() // what the client's success listener does
        return answer
      },
      createNote: async (content, key) => (service.creates.push({ content, key }), FAILURE),
    }
    ;({ outbox } = makeOutbox(api))
    outbox.add('one', LOADED_EMPTY, 'key-1')
    await vi.advanceTimersByTimeAsync(FIRST_DELAY_MS + 6000 - 1)
    expect(service.creates).toHaveLength(2)
  })

  it('keeps one key for a note across attempts', async () => {
    const service = fakeService()
    const { outbox } = makeOutbox(service)
    outbox.add('one', LOADED_EMPTY, 'key-1')
    outbox.add('two', LOADED_EMPTY, 'key-2')
    // The first attempt gets no answer.
    const realCreate = service.createNote
    service.createNote = async (content, key) => {
      service.creates.push({ content, key })
      service.createNote = realCreate
      return FAILURE
    }
    await vi.advanceTimersByTimeAsync(FIRST_DELAY_MS)
    expect(service.creates.map((c) => c.key)).toEqual(['key-1', 'key-1', 'key-2'])
    expect(service.notes.map((n) => n.content)).toEqual(['one', 'two'])
  })

  it.each([
    {
      name: 'found in the newest page: counted as sent, not sent again',
      before: [],
      landed: true,
      listFails: false,
      creates: 0,
      notes: ['hi'],
    },
    {
      name: 'not found: sent',
      before: [],
      landed: false,
      listFails: false,
      creates: 1,
      notes: ['hi'],
    },
    {
      name: 'an equal note listed before it was queued is not it',
      before: ['hi'],
      landed: false,
      listFails: false,
      creates: 1,
      notes: ['hi', 'hi'],
    },
    {
      name: 'the page fails: nothing is sent until it answers',
      before: [],
      landed: true,
      listFails: true,
      creates: 0,
      notes: ['hi'],
    },
  ])('reconciles against a service that ignores the key: $name', async ({ before, landed, listFails, creates, notes }) => {
    const service = fakeService()
    service.honoursKey = false
    for (const content of before) service.notes.push({ ...note(service.nextId++, content), key: null })
    const shown = service.notes.map(({ id, content }) => ({ id, text: { content } }))
    // The publish that failed without an answer may have made the note.
    if (landed) service.notes.push({ ...note(service.nextId++, 'hi'), key: null })
    service.listFails = listFails
    const { outbox } = makeOutbox(service)
    outbox.add('hi', shown.filter((n) => n.text.content === 'hi').map((n) => n.id), 'key-1')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.creates).toHaveLength(creates)
    expect(service.notes.map((n) => n.content)).toEqual(notes)
    expect(outbox.count).toBe(listFails ? 1 : 0)
  })

  // The publish went out under 'pub-1', the service made the note, the
  // answer was lost, and no list had arrived yet: the page cannot tell that
  // note from an older equal one, so the entry is sent again, under the same
  // key.
  it.each([
    { honoursKey: true, notes: ['hi'], sentId: 100 },
    { honoursKey: false, notes: ['hi', 'hi'], sentId: 101 },
  ])('sends a publish lost before any list arrived under its key (service honours keys: $honoursKey)', async ({ honoursKey, notes, sentId }) => {
    const service = fakeService()
    service.honoursKey = honoursKey
    service.notes.push({ ...note(service.nextId++, 'hi'), key: 'pub-1' })
    const { outbox, sent } = makeOutbox(service)
    outbox.add('hi', null, 'pub-1')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.creates).toEqual([{ content: 'hi', key: 'pub-1' }])
    expect(service.notes.map((n) => n.content)).toEqual(notes)
    expect(sent.map((n) => n.id)).toEqual([sentId])
    expect(outbox.count).toBe(0)
  })

  it('keeps a refused note with the message, without retrying, until 立即重试', async () => {
    const service = fakeService()
    service.refuse = { code: 40001, message: '内容过长（最多 10000 字节）' }
    const { outbox } = makeOutbox(service)
    outbox.add('long', LOADED_EMPTY, 'key-1')
    outbox.add('short', LOADED_EMPTY, 'key-2')
    await vi.advanceTimersByTimeAsync(10 * MAX_DELAY_MS)
    expect(service.creates).toHaveLength(2) // each once, the later one not held up
    expect(outbox.entries.map((e) => e.error)).toEqual(['内容过长（最多 10000 字节）', '内容过长（最多 10000 字节）'])

    service.refuse = null
    outbox.retry(outbox.entries[1].key)
    await vi.advanceTimersByTimeAsync(0)
    expect(service.notes.map((n) => n.content)).toEqual(['short'])
    expect(outbox.entries.map((e) => e.content)).toEqual(['long'])
    outbox.remove(outbox.entries[0].key)
    expect(outbox.count).toBe(0)
  })

  it('is stored before anyone is told, and restored with the same key after a restart', async () => {
    const service = fakeService()
    service.up = false
    const seen = []
    const { outbox } = makeOutbox(service, {
      onChange: () => seen.push(loadOutbox(7).map((e) => e.content)),
    })
    outbox.add('one', LOADED_EMPTY, 'key-1')
    expect(seen).toEqual([['one']])
    await vi.advanceTimersByTimeAsync(0)
    outbox.stop() // the window closes (or the process is killed)

    service.up = true
    const { outbox: again, sent } = makeOutbox(service)
    expect(again.entries.map((e) => [e.content, e.key])).toEqual([['one', 'key-1']])
    await vi.advanceTimersByTimeAsync(0)
    expect(sent.map((n) => n.content)).toEqual(['one'])
    expect(service.creates.map((c) => c.key)).toEqual(['key-1'])
  })

  it('is refused rather than shown when storage will not keep it', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError')
      },
      removeItem: () => {},
    }
    const { outbox } = makeOutbox(fakeService(), { storage })
    expect(outbox.add('one', LOADED_EMPTY, 'key-1')).toBe(false)
    expect(outbox.count).toBe(0)
  })
})
