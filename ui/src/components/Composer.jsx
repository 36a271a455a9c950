// The composer: a multi-line field in the footer; Enter publishes.
import { memo, useEffect, useId, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import FormControl from '@mui/material/FormControl'
import InputLabel from '@mui/material/InputLabel'
import OutlinedInput from '@mui/material/OutlinedInput'
import { createNote, toNote } from '../service/client.js'
import { onFocusComposer } from '../state/composerFocus.js'
import { clearDraft, loadDraft, saveDraft } from '../state/draft.js'
import { appendNote } from '../state/noteList.js'
import { useOutbox } from '../state/outboxStore.jsx'
import { isSignedIn, useStore } from '../state/store.jsx'
import OutboxStatus from './OutboxStatus.jsx'
import { VISUALLY_HIDDEN } from './visuallyHidden.js'

// WebKit reports keys that belong to an input-method composition with this
// keyCode, sometimes after isComposing has already dropped back to false.
const IME_KEY_CODE = 229

const LABEL = '记录你此刻的想法...'

function isCompositionKey(event) {
  return event.nativeEvent?.isComposing === true || event.keyCode === IME_KEY_CODE
}

// A publish that failed this way never got an answer from the service.
const RELAY_FAILURE = -1
export const QUEUE_ACTION = '联网后自动发送'

// Kept in local storage this long after the last change.
export const DRAFT_DELAY_MS = 300

function Composer() {
  const { showDialog, user, setNotes } = useStore()
  const outbox = useOutbox()
  const userId = isSignedIn(user) ? user.id : null
  // A draft left by a crash, a restart or the window closing comes back.
  const [text, setText] = useState(() => (userId === null ? '' : loadDraft(userId)))
  const textRef = useRef(text)
  textRef.current = text
  // The text of the card last published, for the polite live region.
  const [announced, setAnnounced] = useState('')
  const rootRef = useRef(null)
  const inputRef = useRef(null)
  const id = useId()
  // Texts whose publish is in flight: an Enter with the same text again is
  // the same intent, not a second note.
  const inFlight = useRef(new Set())
  // Answers that arrive after sign-out belong to nobody on screen.
  const mounted = useRef(false)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  // The text stays as it is: only the keyboard comes back.
  useEffect(() => onFocusComposer(() => inputRef.current?.focus()), [])

  useEffect(() => {
    if (userId === null || text === loadDraft(userId)) return undefined
    const timer = setTimeout(() => saveDraft(userId, text), DRAFT_DELAY_MS)
    return () => clearTimeout(timer)
  }, [userId, text])

  // Moves the text into the outbox, with the key its publish carried; the
  // field empties as after a publish.
  const queue = (sent, baseline, key) => {
    if (!outbox.add(sent, baseline, key)) return
    if (!mounted.current || textRef.current !== sent) return
    setText('')
    textRef.current = ''
    clearDraft(userId)
  }

  const publish = async (sent) => {
    // Names this note from its first attempt on: should the answer be lost,
    // the outbox sends it again under the same key, and a service that
    // honours the key answers with the note it already made.
    const key = crypto.randomUUID()
    // What the list shows before the request leaves: should it land without
    // an answer, the outbox tells its note from older equal ones even when
    // the service ignores the key.
    const baseline = outbox.snapshot(sent)
    inFlight.current.add(sent)
    let res
    try {
      // Sent as typed: surrounding spaces are part of the note.
      res = await createNote(sent, key)
    } finally {
      inFlight.current.delete(sent)
    }
    const { code, message, data } = res ?? {}
    console.log('request create note', sent, code, message, data)
    if (!mounted.current) return
    if (code === 0 && data) {
      // Appended to the list as it is now: other answers may have landed
      // while this one was in flight.
      const note = toNote(data)
      // What the user typed since the request went out stays.
      const published = textRef.current === sent
      // The card and the emptied field are drawn in the task that brought
      // the answer, as the list's answers are: a scheduled render would wait
      // for a message-port hop first.
      flushSync(() => {
        setNotes((list) => appendNote(list, note))
        setAnnounced(note.text?.content ?? '')
        if (published) setText('')
      })
      if (!published) return
      textRef.current = ''
      clearDraft(userId)
      if (rootRef.current?.contains(document.activeElement)) inputRef.current?.focus()
    } else if (code === RELAY_FAILURE && outbox.available) {
      // Once the user chose the outbox, later failures join it directly.
      if (outbox.waiting() > 0) queue(sent, baseline, key)
      else showDialog('发布失败：' + (message ?? ''), { label: QUEUE_ACTION, run: () => queue(sent, baseline, key) })
    } else {
      showDialog('发布失败：' + (message ?? ''))
    }
  }

  const submit = () => {
    if (!isSignedIn(user)) {
      showDialog('请先登录')
      return
    }
    if (text.trim() === '') {
      showDialog('内容不能为空')
      return
    }
    if (inFlight.current.has(text)) return
    publish(text)
  }

  const handleKeyDown = (event) => {
    // Only the main Enter key publishes; Shift+Enter and the keypad's Enter
    // insert a line break.
    if (event.code !== 'Enter' || event.shiftKey) return
    // An Enter that confirms an input-method candidate is not a submit.
    if (isCompositionKey(event)) return
    event.preventDefault()
    // A held-down Enter repeats: one press, one note.
    if (event.repeat) return
    submit()
  }

  return (
    <div className="input" ref={rootRef}>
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
      <div role="status" style={VISUALLY_HIDDEN}>
        {announced}
      </div>
      <OutboxStatus />
    </div>
  )
}

// Takes no props: a list answer, which renders the app again, leaves it be.
export default memo(Composer)
