// The composer: a multi-line field in the footer; Enter publishes.
import { useId, useRef, useState } from 'react'
import FormControl from '@mui/material/FormControl'
import InputLabel from '@mui/material/InputLabel'
import OutlinedInput from '@mui/material/OutlinedInput'
import { createNote, toNote } from '../service/client.js'
import { isSignedIn, useStore } from '../state/store.jsx'

// WebKit reports keys that belong to an input-method composition with this
// keyCode, sometimes after isComposing has already dropped back to false.
const IME_KEY_CODE = 229

const LABEL = '记录你此刻的想法...'

function isCompositionKey(event) {
  return event.nativeEvent?.isComposing === true || event.keyCode === IME_KEY_CODE
}

export default function Composer() {
  const { showDialog, user, setNotes } = useStore()
  const [text, setText] = useState('')
  const inputRef = useRef(null)
  const id = useId()

  const submit = async () => {
    if (!isSignedIn(user)) {
      showDialog('请先登录')
      return
    }
    if (text.trim() === '') {
      showDialog('内容不能为空')
      return
    }
    // Sent as typed: surrounding spaces are part of the note.
    const res = await createNote(text)
    const { code, message, data } = res ?? {}
    console.log('request create note', text, code, message, data)
    if (code === 0 && data) {
      // Appended to the list as it is now: other answers may have landed
      // while this one was in flight.
      setNotes((list) => [...list, toNote(data)])
      setText('')
      inputRef.current?.focus()
    } else {
      showDialog('发布失败：' + (message ?? ''))
    }
  }

  const handleKeyDown = (event) => {
    // Only the main Enter key publishes; Shift+Enter and the keypad's Enter
    // insert a line break.
    if (event.code !== 'Enter' || event.shiftKey) return
    // An Enter that confirms an input-method candidate is not a submit.
    if (isCompositionKey(event)) return
    event.preventDefault()
    submit()
  }

  return (
    <div className="input">
      {/* An outlined text field built from its parts: TextField itself would
          also bring in the select, filled and standard variants and the
          helper text (about 25 kB of page program). The class names keep
          TextField's, so the look is the same. */}
      <FormControl className="MuiTextField-root input" variant="outlined">
        <InputLabel htmlFor={id} id={`${id}-label`}>
          {LABEL}
        </InputLabel>
        <OutlinedInput
          id={id}
          label={LABEL}
          multiline
          maxRows={4}
          autoFocus
          inputRef={inputRef}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={handleKeyDown}
        />
      </FormControl>
    </div>
  )
}
