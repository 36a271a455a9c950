// The two forms an export takes. Both list the notes oldest first. Each page
// of the service's list (newest first) becomes text at once, so its notes
// are held only while that page is turned into text.
//
// Markdown: one section per note, "## " and the note's `created_at` as the
// service sent it (line breaks as spaces), a blank line, then the text
// verbatim in a fenced block whose fence of backticks is longer than any run
// of backticks in the text (at least three), and a blank line after it.
// The block holds the text followed by one line break.
//
// JSON: an array of the service's notes as received, one per line.

function longestBacktickRun(text) {
  let longest = 0
  for (const run of text.matchAll(/`+/g)) longest = Math.max(longest, run[0].length)
  return longest
}

function heading(createdAt) {
  return String(createdAt ?? '').replace(/\r\n|[\r\n\u2028\u2029]/g, ' ')
}

export function markdownSection(note) {
  const content = typeof note.content === 'string' ? note.content : String(note.content ?? '')
  const fence = '`'.repeat(Math.max(3, longestBacktickRun(content) + 1))
  return `## ${heading(note.created_at)}\n\n${fence}\n${content}\n${fence}\n\n`
}

// A page of service notes (newest first) as text, oldest first.
function pageText(notes, one, separator) {
  let text = ''
  for (let i = notes.length - 1; i >= 0; i -= 1) {
    text += (i === notes.length - 1 ? '' : separator) + one(notes[i])
  }
  return text
}

export const FORMATS = {
  markdown: {
    type: 'text/markdown;charset=utf-8',
    page: (notes) => pageText(notes, markdownSection, ''),
    // `pages` oldest first: Blobs or texts.
    whole: (pages) => new Blob(pages, { type: 'text/markdown;charset=utf-8' }),
  },
  json: {
    type: 'application/json;charset=utf-8',
    page: (notes) => pageText(notes, (note) => JSON.stringify(note), ',\n'),
    whole: (pages) => {
      if (pages.length === 0) return new Blob(['[]\n'], { type: 'application/json;charset=utf-8' })
      const parts = ['[\n']
      pages.forEach((page, i) => parts.push(...(i > 0 ? [',\n'] : []), page))
      parts.push('\n]\n')
      return new Blob(parts, { type: 'application/json;charset=utf-8' })
    },
  },
}
