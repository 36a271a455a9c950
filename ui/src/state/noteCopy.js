// The signed-in account's notes kept in the page's IndexedDB, one database
// per user id, so that the list shows at launch before the service answers,
// reads while it cannot be reached, and find looks through every note.
// A copy that cannot be read, or holds anything but notes, is deleted and
// made again empty: it is only ever a copy of what the service has.
import { deleteDB, openDB } from 'idb'

const VERSION = 1
const NOTES = 'notes'
const META = 'meta'
const STATE_KEY = 'state'

export const copyName = (userId) => 'quorvi-notes:' + String(userId)

// A stored note: the service's own fields.
export function isRecord(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    Number.isFinite(value.id) &&
    typeof value.content === 'string' &&
    (typeof value.created_at === 'string' || Number.isFinite(value.created_at))
  )
}

// A page record (see toNote) as stored.
export function recordOf(note) {
  return { id: note.id, content: note.text?.content, created_at: note.ctime?.text }
}

async function openDatabase(userId) {
  const db = await openDB(copyName(userId), VERSION, {
    // A database of this name that is not ours (or is from before) starts
    // again empty.
    upgrade(database) {
      for (const name of [...database.objectStoreNames]) database.deleteObjectStore(name)
      database.createObjectStore(NOTES, { keyPath: 'id' })
      database.createObjectStore(META)
    },
    // Another connection wants the database gone (a sign-out): let it.
    blocking() {
      db.close()
    },
  })
  return db
}

async function readDatabase(db) {
  const tx = db.transaction([NOTES, META], 'readonly')
  const [records, state] = await Promise.all([tx.objectStore(NOTES).getAll(), tx.objectStore(META).get(STATE_KEY)])
  await tx.done
  if (!records.every(isRecord)) throw new Error('the copy holds something that is no note')
  return { records, complete: state?.complete === true }
}

// Deletes a user's copy; resolves once it is gone (or could not be).
export async function deleteCopy(userId) {
  if (!globalThis.indexedDB) return
  try {
    await deleteDB(copyName(userId))
  } catch (error) {
    console.error('note copy not deleted', error)
  }
}

export class NoteCopy {
  constructor(db) {
    this.db = db
    this.closed = false
  }

  // Opens the user's copy and reads it: { copy, records (oldest first),
  // complete }. A copy that fails to open or read is deleted and made
  // again; copy is null when IndexedDB is not there at all or refuses
  // even a new one.
  static async open(userId) {
    if (!globalThis.indexedDB) return { copy: null, records: [], complete: false }
    for (let attempt = 0; attempt < 2; attempt += 1) {
      let db = null
      try {
        db = await openDatabase(userId)
        const { records, complete } = await readDatabase(db)
        records.sort((a, b) => a.id - b.id)
        return { copy: new NoteCopy(db), records, complete }
      } catch (error) {
        console.error('note copy unreadable, made again', error)
        db?.close()
        await deleteCopy(userId)
      }
    }
    return { copy: null, records: [], complete: false }
  }

  async write(run) {
    if (this.closed) return false
    try {
      const tx = this.db.transaction([NOTES, META], 'readwrite')
      run(tx.objectStore(NOTES), tx.objectStore(META))
      await tx.done
      return true
    } catch (error) {
      console.error('note copy write failed', error)
      return false
    }
  }

  put(records) {
    const valid = records.filter(isRecord)
    if (valid.length === 0) return Promise.resolve(true)
    return this.write((notes) => valid.forEach((record) => notes.put(record)))
  }

  remove(ids) {
    return this.write((notes) => ids.forEach((id) => notes.delete(id)))
  }

  // Drops every note whose id is not in `kept`, and notes the copy as
  // holding the account's notes down to the oldest.
  async settle(kept) {
    if (this.closed) return []
    let dropped = []
    try {
      const ids = await this.db.getAllKeys(NOTES)
      dropped = ids.filter((id) => !kept.has(id))
    } catch (error) {
      console.error('note copy read failed', error)
      return []
    }
    const ok = await this.write((notes, meta) => {
      dropped.forEach((id) => notes.delete(id))
      meta.put({ complete: true }, STATE_KEY)
    })
    return ok ? dropped : []
  }

  close() {
    this.closed = true
    this.db.close()
  }
}
