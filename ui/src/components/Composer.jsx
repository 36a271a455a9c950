// The composer: a multi-line field in the footer; Enter publishes.
import { useRef, useState } from 'react'
import TextField from '@mui/material/TextField'
import { createNote, toNote } from '../service/client.js'
import { isSignedIn, useStore } from '../state/store.jsx'

// WebKit reports keys that belong to an input-method composition with this
// keyCode, sometimes after isComposing has already dropped back to false.
const IME_KEY_CODE = 229

function isCompositionKey(event) {
  return event.nativeEvent?.isComposing === true || event.keyCode === IME_KEY_CODE
}

export default function Composer() {
  const { showDialog, user, setNotes } = useStore()
  const [text, setText] = useState('')
  const inputRef = useRef(null)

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
      <TextField
        className="input"
        variant="outlined"
        label="记录你此刻的想法..."
        multiline
        maxRows={4}
        autoFocus
        inputRef={inputRef}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={handleKeyDown}
      />
    </div>
  )
}
