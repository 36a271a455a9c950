// The find field above the note list: what is typed finds notes among all
// of the account's. Text still being composed by an input method filters
// nothing until it is committed. Esc, or the close button, ends the search.
import { useEffect, useId, useRef, useState } from 'react'
import IconButton from '@mui/material/IconButton'
import InputAdornment from '@mui/material/InputAdornment'
import OutlinedInput from '@mui/material/OutlinedInput'
import CloseIcon from '@mui/icons-material/Close'
import { matchCountText } from '../state/find.js'

export const FIND_LABEL = '查找笔记'
export const CLOSE_LABEL = '关闭查找'

// WebKit marks keys of an input-method composition with this keyCode.
const IME_KEY_CODE = 229

// `onQuery` receives the committed text; `count` is the number of cards it
// matches, or null while it filters nothing; `progress` says how far the
// search got while older notes are still being loaded ('' otherwise);
// `focusRequest` changes whenever Ctrl+F asks for the field again;
// `preset` ({ text, id }) puts text in the field (the caller has searched
// for it already).
export default function FindBar({ onQuery, onClose, count, progress = '', focusRequest, preset = null }) {
  const [text, setText] = useState(preset?.text ?? '')
  const composing = useRef(false)
  const inputRef = useRef(null)
  const countId = useId()

  useEffect(() => {
    if (preset) setText(preset.text)
  }, [preset])

  useEffect(() => {
    inputRef.current?.focus()
    inputRef.current?.select()
  }, [focusRequest])

  const handleChange = (event) => {
    setText(event.target.value)
    if (!composing.current) onQuery(event.target.value)
  }

  const handleKeyDown = (event) => {
    if (event.key !== 'Escape') return
    // Esc during a composition cancels the composition, not the search.
    if (event.nativeEvent?.isComposing || event.keyCode === IME_KEY_CODE) return
    event.preventDefault()
    event.stopPropagation()
    onClose()
  }

  return (
    <div className="find" role="search">
      <OutlinedInput
        size="small"
        fullWidth
        placeholder={FIND_LABEL}
        inputRef={inputRef}
        value={text}
        onChange={handleChange}
        onKeyDown={handleKeyDown}
        inputProps={{
          'aria-label': FIND_LABEL,
          'aria-describedby': countId,
          onCompositionStart: () => {
            composing.current = true
          },
          // The committed text, whether WebKit sends its last input event
          // before this or after.
          onCompositionEnd: (event) => {
            composing.current = false
            onQuery(event.target.value)
          },
        }}
        endAdornment={
          <InputAdornment position="end">
            <span id={countId} role="status" className="find-count">
              {count === null ? '' : matchCountText(count)}
            </span>
            <IconButton aria-label={CLOSE_LABEL} edge="end" size="small" onClick={onClose}>
              <CloseIcon fontSize="small" />
            </IconButton>
          </InputAdornment>
        }
      />
      <span role="status" className="find-progress">
        {progress}
      </span>
    </div>
  )
}
