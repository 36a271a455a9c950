// Exporting every note of the account to a file the user picks: the save
// dialog first, then the list page by page with `lastId` (apart from the
// list on screen), each page turned into text and dropped, then the file
// written by the host. Resolves to { outcome: 'written' | 'cancelled' |
// 'failed', count, reason }; never rejects.
import { getNoteList } from '../service/client.js'
import { FORMATS } from '../service/exportFormat.js'
import { hostDownloads } from '../host/download.js'

export const CANCELLED_REASON = '已取消'
const REQUEST_ERROR = 'request error'
const BAD_LIST = '笔记列表无效'
const BAD_ORDER = '笔记列表的顺序不对'

// The proposed name; the host proposes its own in the dialog, this one is
// only the page's download name.
export function suggestedName(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0')
  return `quorvi-笔记-${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}.md`
}

class ExportFailure extends Error {}

// One page's answer checked: the notes, or why they cannot be used. Pages
// end with an empty one; each must hold notes older than the one before
// (ids falling), or paging would never end.
export function checkPage(answer, lastId) {
  if (answer?.code !== 0) {
    const message = typeof answer?.message === 'string' && answer.message !== '' ? answer.message : REQUEST_ERROR
    throw new ExportFailure(message)
  }
  if (!Array.isArray(answer.data)) throw new ExportFailure(BAD_LIST)
  let previous = lastId === 0 ? Infinity : lastId
  for (const note of answer.data) {
    if (note === null || typeof note !== 'object' || !Number.isSafeInteger(note.id)) throw new ExportFailure(BAD_LIST)
    if (note.id >= previous) throw new ExportFailure(BAD_ORDER)
    previous = note.id
  }
  return answer.data
}

// `signal` cancels (an AbortSignal); `onChosen()` hears that the user chose
// a file, `onProgress(count)` each page.
export async function exportNotes({ signal, onChosen = () => {}, onProgress = () => {}, host = hostDownloads, fetchPage = getNoteList } = {}) {
  const name = suggestedName()
  let count = 0
  const cancelled = () => ({ outcome: 'failed', count, reason: CANCELLED_REASON, cancelled: true })
  try {
    const choice = await host.choose(name)
    if (choice.stage === 'cancelled') return { outcome: 'cancelled', count }
    if (choice.stage !== 'chosen') return { outcome: 'failed', count, reason: choice.reason ?? '' }
    if (signal?.aborted) return cancelled()
    onChosen()
    const format = FORMATS[choice.format] ?? FORMATS.markdown

    // Newest page first; each page's text as a Blob of its own.
    const pages = []
    let lastId = 0
    for (;;) {
      const answer = await fetchPage(lastId)
      if (signal?.aborted) return cancelled()
      const notes = checkPage(answer, lastId)
      if (notes.length === 0) break
      pages.push(new Blob([format.page(notes)]))
      count += notes.length
      lastId = notes[notes.length - 1].id
      onProgress(count)
    }
    pages.reverse()
    const written = await host.write(format.whole(pages), choice.name ?? name, choice.ticket)
    if (written.stage === 'written') return { outcome: 'written', count }
    return { outcome: 'failed', count, reason: written.reason ?? '' }
  } catch (error) {
    if (error instanceof ExportFailure) return { outcome: 'failed', count, reason: error.message }
    return { outcome: 'failed', count, reason: String(error?.message ?? error) }
  }
}
