// Fills the local copy with the account's notes down to the oldest, one
// page at a time, newest first (paging with lastId), and at the end of a
// whole pass drops from the copy what the service no longer lists (notes
// deleted elsewhere). Gentle: a page is asked for only while no publish or
// delete is in flight, with a pause between pages, and a failed page is
// asked for again after a growing wait. Nothing here touches the list on
// screen.
export const PAGE_PAUSE_MS = 200
export const FIRST_RETRY_MS = 3000
export const MAX_RETRY_MS = 60000

export class CopyFill {
  // api: { getNoteList(lastId), whenNoWrites() }; copy: a NoteCopy;
  // onPage(records) after each page is stored; onDone(dropped ids) after
  // a whole pass.
  constructor({ api, copy, onPage = () => {}, onDone = () => {}, wait = (ms) => new Promise((r) => setTimeout(r, ms)) }) {
    Object.assign(this, { api, copy, onPage, onDone, wait })
    this.stopped = false
    // Ids the pass has met (pages, and what the window saw meanwhile), and
    // ids deleted meanwhile: a page in flight must not bring those back.
    this.seen = new Set()
    this.gone = new Set()
  }

  // What the window saw or did while the pass runs.
  saw(ids) {
    for (const id of ids) this.seen.add(id)
  }

  deleted(ids) {
    for (const id of ids) {
      this.gone.add(id)
      this.seen.delete(id)
    }
  }

  stop() {
    this.stopped = true
  }

  // One whole pass; resolves when it ends or is stopped.
  async run() {
    let lastId = 0
    let retry = FIRST_RETRY_MS
    while (!this.stopped) {
      await this.api.whenNoWrites()
      if (this.stopped) return
      const answer = await this.api.getNoteList(lastId)
      if (this.stopped) return
      if (answer?.code !== 0 || !Array.isArray(answer.data)) {
        await this.wait(retry)
        retry = Math.min(retry * 2, MAX_RETRY_MS)
        continue
      }
      retry = FIRST_RETRY_MS
      const records = answer.data.map((note) => ({ id: note.id, content: note.content, created_at: note.created_at }))
      // An empty page, or one of notes met already (a service that ignores
      // lastId), is the end.
      const fresh = records.filter((record) => !this.seen.has(record.id) && !this.gone.has(record.id))
      const older = records.filter((record) => !this.seen.has(record.id))
      if (older.length === 0) break
      this.saw(older.map((record) => record.id))
      // A delete may have landed while the page was on its way.
      await this.api.whenNoWrites()
      if (this.stopped) return
      const kept = fresh.filter((record) => !this.gone.has(record.id))
      await this.copy.put(kept)
      if (this.stopped) return
      this.onPage(kept)
      lastId = Math.min(...records.map((record) => record.id))
      await this.wait(PAGE_PAUSE_MS)
    }
    if (this.stopped) return
    const dropped = await this.copy.settle(this.seen)
    if (!this.stopped) this.onDone(dropped)
  }
}
