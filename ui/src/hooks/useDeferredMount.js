// Whether a part that can wait (a closed menu: a modal and a portal of its
// own) is to be in the document yet. False in the render that makes it
// wanted; true after a render of its own, a transition done in slices
// between frames, so the part never holds the frame that brings its owner.
// False again as soon as it is no longer wanted.
import { startTransition, useEffect, useState } from 'react'

export function useDeferredMount(wanted = true) {
  const [mounted, setMounted] = useState(false)
  useEffect(() => {
    if (wanted) startTransition(() => setMounted(true))
    else setMounted(false)
  }, [wanted])
  return wanted && mounted
}
