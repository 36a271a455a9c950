// A #tag in a note's text: a button drawn as a link, whose name is the tag
// as written. Activating it, by mouse or keyboard, finds every note
// carrying the tag.
import Link from '@mui/material/Link'
import { styled } from '@mui/material/styles'

const TagButton = styled(Link)(({ theme }) => ({
  font: 'inherit',
  verticalAlign: 'baseline',
  '&:focus-visible': {
    outline: `2px solid ${theme.palette.primary.main}`,
    outlineOffset: 2,
    borderRadius: 2,
  },
}))

export default function TagLink({ tag, onTag, children }) {
  return (
    <TagButton component="button" type="button" underline="hover" data-tag={tag} onClick={() => onTag(tag)}>
      {children ?? tag}
    </TagButton>
  )
}
