// The page's way to the disk: downloads of its own Blob URLs. The host asks
// the user where to save when a download carries no ticket, and writes one
// that carries the ticket of that choice to the chosen file. The outcome of
// each step comes back as a window event.
export const EXPORT_EVENT = 'quorvi-export'
export const TICKET_FRAGMENT = '#quorvi-export='

// Starts the download of `blob`, with `ticket` when there is one. Returns
// the function that releases the Blob URL once the host is done with it.
export function startDownload(blob, name, ticket) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = ticket ? url + TICKET_FRAGMENT + ticket : url
  link.download = name
  link.hidden = true
  document.body.append(link)
  link.click()
  link.remove()
  return () => URL.revokeObjectURL(url)
}

// Resolves to the detail of the host's next export event whose stage is one
// of `stages`.
export function nextExportEvent(stages) {
  return new Promise((resolve) => {
    const listener = (event) => {
      const detail = event?.detail
      if (!detail || !stages.includes(detail.stage)) return
      window.removeEventListener(EXPORT_EVENT, listener)
      resolve(detail)
    }
    window.addEventListener(EXPORT_EVENT, listener)
  })
}

// The host side of one export: the save dialog, then the writing of the file.
export const hostDownloads = {
  async choose(name) {
    const answer = nextExportEvent(['chosen', 'cancelled', 'failed'])
    const release = startDownload(new Blob([]), name)
    try {
      return await answer
    } finally {
      release()
    }
  },
  async write(blob, name, ticket) {
    const answer = nextExportEvent(['written', 'failed'])
    const release = startDownload(blob, name, ticket)
    try {
      return await answer
    } finally {
      release()
    }
  },
}
