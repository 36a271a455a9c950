import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { openDB } from 'idb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NoteCopy, copyName, deleteCopy } from './noteCopy.js'

const record = (id, content = `note ${id}`) => ({ id, content, created_at: `2024-05-01 10:${String(id).padStart(2, '0')}` })
const names = async () => (await indexedDB.databases()).map((db) => db.name).sort()

let consoleError
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => consoleError.mockRestore())

describe('the local copy of notes', () => {
  it('starts empty, keeps what is put and removed, and reads it back oldest first after reopening', async () => {
    const first = await NoteCopy.open(7)
    expect(first).toMatchObject({ records: [], complete: false })
    await first.copy.put([record(3), record(1), record(2)])
    await first.copy.put([record(2, 'edited')])
    await first.copy.remove([1])
    first.copy.close()

    const again = await NoteCopy.open(7)
    expect(again.records).toEqual([record(2, 'edited'), record(3)])
    expect(again.complete).toBe(false)
    again.copy.close()
  })

  it('keeps one database per user, and no user reads another one\'s notes', async () => {
    const ann = await NoteCopy.open(7)
    await ann.copy.put([record(1, 'ann only')])
    const bob = await NoteCopy.open(8)
    expect(bob.records).toEqual([])
    await bob.copy.put([record(2, 'bob only')])
    ann.copy.close()
    bob.copy.close()
    expect((await NoteCopy.open(7)).records).toEqual([record(1, 'ann only')])
    expect((await NoteCopy.open(8)).records).toEqual([record(2, 'bob only')])
    expect(await names()).toEqual([copyName(7), copyName(8)])
  })

  it('settles a whole pass: drops what was not met and is complete from then on', async () => {
    const { copy } = await NoteCopy.open(7)
    await copy.put([record(1), record(2), record(3), record(4)])
    expect(await copy.settle(new Set([2, 4, 99]))).toEqual([1, 3])
    copy.close()
    const again = await NoteCopy.open(7)
    expect(again.records.map((r) => r.id)).toEqual([2, 4])
    expect(again.complete).toBe(true)
    again.copy.close()
  })

  it('refuses to store anything but notes', async () => {
    const { copy } = await NoteCopy.open(7)
    await copy.put([record(1), { id: 'x', content: 'no' }, { id: 2 }, null, { id: 3, content: 5, created_at: '' }])
    copy.close()
    expect((await NoteCopy.open(7)).records).toEqual([record(1)])
  })

  it('is deleted whole, even while open elsewhere, leaving the other users\' copies', async () => {
    const ann = await NoteCopy.open(7)
    await ann.copy.put([record(1, 'secret')])
    const bob = await NoteCopy.open(8)
    await bob.copy.put([record(2)])
    await deleteCopy(7)
    expect(await names()).toEqual([copyName(8)])
    // The open connection gave way and writes nothing more.
    expect(await ann.copy.put([record(5)])).toBe(false)
    expect(await names()).toEqual([copyName(8)])
    bob.copy.close()
  })

  // Each makes a database under the copy's name that the copy cannot read.
  const DAMAGE = [
    [
      'a record that is no note',
      async () => {
        const { copy } = await NoteCopy.open(7)
        await copy.put([record(1)])
        copy.close()
        const db = await openDB(copyName(7), 1)
        await db.put('notes', { id: 2, content: { html: '<b>' } })
        db.close()
      },
    ],
    [
      'the right version without its stores',
      async () => {
        const db = await openDB(copyName(7), 1, { upgrade: (d) => d.createObjectStore('other') })
        await db.put('other', 'x', 'y')
        db.close()
      },
    ],
    [
      'a later version than the page knows',
      async () => {
        const db = await openDB(copyName(7), 5, { upgrade: (d) => d.createObjectStore('notes', { keyPath: 'id' }) })
        await db.put('notes', record(1))
        db.close()
      },
    ],
  ]
  it.each(DAMAGE)('with %s is dropped and made again empty, and works after', async (_, damage) => {
    await damage()
    const opened = await NoteCopy.open(7)
    expect(opened.records).toEqual([])
    expect(opened.copy).not.toBeNull()
    await opened.copy.put([record(4, 'fresh')])
    opened.copy.close()
    expect((await NoteCopy.open(7)).records).toEqual([record(4, 'fresh')])
  })

  it('is no copy at all where IndexedDB is missing, and opening says so without throwing', async () => {
    delete globalThis.indexedDB
    expect(await NoteCopy.open(7)).toEqual({ copy: null, records: [], complete: false })
    await deleteCopy(7)
  })
})
