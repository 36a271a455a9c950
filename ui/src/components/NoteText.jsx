// A note's text as stored, with its web and mail addresses as links and its
// #tags as buttons that find every note carrying the tag. No text is ever
// read as HTML or Markdown. Activating a link is a navigation the host hands
// to the desktop's browser or mail program: the page itself never leaves.
// While a search is typed, what it matches is marked.
import { memo, useContext, useMemo } from 'react'
import Link from '@mui/material/Link'
import Typography from '@mui/material/Typography'
import { styled } from '@mui/material/styles'
import { FindContext } from '../state/find.js'
import { matchRanges, splitTags } from '../state/noteMatch.js'
import { splitLinks } from '../state/noteLinks.js'
import TagLink from './TagLink.jsx'

export { MAX_LINK_LENGTH, splitLinks } from '../state/noteLinks.js'

// A styled component rather than `sx`: the text is drawn for every card in
// view, and `sx` is resolved again for each.
const Text = styled(Typography)(({ theme }) => ({
  color: theme.palette.text.secondary,
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
}))

const AddressLink = styled(Link)(({ theme }) => ({
  '&:focus-visible': {
    outline: `2px solid ${theme.palette.primary.main}`,
    outlineOffset: 2,
    borderRadius: 2,
  },
}))

// The text's pieces in order: strings, links ({ text, href }) and tags
// ({ text, tag }), each with where it starts in the text.
export function pieces(content) {
  const result = []
  let at = 0
  for (const part of splitLinks(content)) {
    if (typeof part !== 'string') {
      result.push({ ...part, start: at })
      at += part.text.length
      continue
    }
    for (const piece of splitTags(part)) {
      if (typeof piece === 'string') result.push({ text: piece, start: at })
      else result.push({ text: piece.tag, tag: piece.tag, start: at })
      at += typeof piece === 'string' ? piece.length : piece.tag.length
    }
  }
  return result
}

// `text` (starting at `start` in the note) with the parts inside `ranges`
// marked.
function marked(text, start, ranges) {
  const end = start + text.length
  const out = []
  let at = start
  for (const [from, to] of ranges) {
    if (to <= at || from >= end) continue
    const a = Math.max(from, at)
    const b = Math.min(to, end)
    if (a > at) out.push(text.slice(at - start, a - start))
    out.push(<mark key={a}>{text.slice(a - start, b - start)}</mark>)
    at = b
  }
  if (out.length === 0) return text
  if (at < end) out.push(text.slice(at - start))
  return out
}

function NoteText({ content }) {
  const { words, onTag } = useContext(FindContext)
  const parts = useMemo(() => pieces(content), [content])
  const ranges = useMemo(() => matchRanges(typeof content === 'string' ? content : '', words), [content, words])
  return (
    <Text variant="body2">
      {parts.map((part, index) => {
        const shown = ranges.length > 0 ? marked(part.text, part.start, ranges) : part.text
        if (part.href) {
          return (
            <AddressLink key={index} href={part.href} aria-label={part.href} rel="noopener noreferrer">
              {shown}
            </AddressLink>
          )
        }
        if (part.tag && onTag) {
          return (
            <TagLink key={index} tag={part.tag} onTag={onTag}>
              {shown}
            </TagLink>
          )
        }
        return typeof shown === 'string' ? shown : <span key={index}>{shown}</span>
      })}
    </Text>
  )
}

export default memo(NoteText)
