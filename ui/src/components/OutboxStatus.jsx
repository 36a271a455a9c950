// A polite live region telling how many notes wait in the outbox; screen
// readers announce it when the count changes. Not a second "status": the
// composer's announces the note just published.
import { useOutbox } from '../state/outboxStore.jsx'
import { VISUALLY_HIDDEN } from './visuallyHidden.js'

export function waitingText(count) {
  return count > 0 ? `${count} 条笔记等待发送` : ''
}

export default function OutboxStatus() {
  const { entries } = useOutbox()
  return (
    <div aria-live="polite" aria-atomic="true" className="outbox-status" style={VISUALLY_HIDDEN}>
      {waitingText(entries.length)}
    </div>
  )
}
