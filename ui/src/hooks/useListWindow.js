// Renders only the part of a long list that is near the viewport of its
// scrolling ancestor, and keeps the list scrolled to its end after every
// change. Every card keeps its menu mounted, so a thousand cards cost
// seconds; a window of a dozen costs a few milliseconds.
//
// Item sizes come from the rendered elements (height plus the gap between
// siblings); items never rendered count with the mean of those measured.
// Spacers before and after the window stand in for the items left out, so
// the scroll height stays that of the whole list.
import { useLayoutEffect, useReducer, useRef } from 'react'
import { flushSync } from 'react-dom'

// Until anything has been measured: about a card with one line of text.
export const FIRST_ESTIMATE = 140
// Rendered beyond each edge of the viewport, in pixels.
export const OVERSCAN = 100

// offsets[i] is where item i starts, offsets[n] the whole length.
export function offsetsOf(keys, sizeOf) {
  const offsets = new Float64Array(keys.length + 1)
  for (let i = 0; i < keys.length; i += 1) offsets[i + 1] = offsets[i] + sizeOf(keys[i])
  return offsets
}

// The first item that ends below y (n when none does).
export function itemAt(offsets, y) {
  let low = 0
  let high = offsets.length - 1
  while (low < high) {
    const mid = (low + high) >> 1
    if (offsets[mid + 1] > y) high = mid
    else low = mid + 1
  }
  return low
}

// [start, end) of the items overlapping [top, bottom); never empty for a
// list that is not, so a view past either end still shows the item there.
export function rangeOf(offsets, top, bottom) {
  const n = offsets.length - 1
  if (n === 0) return [0, 0]
  const start = Math.min(itemAt(offsets, top), n - 1)
  let end = start + 1
  while (end < n && offsets[end] < bottom) end += 1
  return [start, end]
}

// Mean of the measured sizes, or the first estimate.
export function estimateOf(sizes) {
  if (sizes.size === 0) return FIRST_ESTIMATE
  let sum = 0
  for (const size of sizes.values()) sum += size
  return sum / sizes.size
}

// The nearest ancestor that scrolls vertically, or null.
function scrollerOf(element) {
  for (let node = element?.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node)
    if (overflowY === 'auto' || overflowY === 'scroll') return node
  }
  return null
}

// The scroller's viewport in the list's coordinates; null while it has no
// height (nothing laid out, as in jsdom): then the whole list is rendered.
function viewOf(scroller, list) {
  if (!scroller || !list || scroller.clientHeight === 0) return null
  const listTop =
    list.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop
  return { top: scroller.scrollTop - listTop, height: scroller.clientHeight }
}

// The window's range, plus the kept item when it lies outside it: parts in
// order, each { start, end, before } with the spacer height in front of it.
export function partsOf(offsets, range, keptIndex) {
  const ranges = [range]
  if (keptIndex >= 0 && (keptIndex < range[0] || keptIndex >= range[1])) {
    if (keptIndex === range[0] - 1) ranges[0] = [keptIndex, range[1]]
    else if (keptIndex === range[1]) ranges[0] = [range[0], keptIndex + 1]
    else if (keptIndex < range[0]) ranges.unshift([keptIndex, keptIndex + 1])
    else ranges.push([keptIndex, keptIndex + 1])
  }
  let at = 0
  return ranges
    .filter(([start, end]) => end > start)
    .map(([start, end]) => {
      const part = { start, end, before: offsets[start] - offsets[at] }
      at = end
      return part
    })
}

// Whether the view (where it is headed, while held at the end) shows the
// list's top.
function atTop(offsets, view, pinned) {
  const total = offsets[offsets.length - 1]
  const top = pinned ? Math.max(0, total - view.height) : view.top
  return top <= TOP_MARGIN
}

const sameRange = (a, b) => a[0] === b[0] && a[1] === b[1]

// The items to render for a view. While a list is held at its end, that is
// the end it is being scrolled to, not each window a smooth scroll passes
// on the way there: mounting those would cost more than the scroll itself.
function wantedRange(offsets, view, pinned) {
  const total = offsets[offsets.length - 1]
  const top = pinned ? Math.max(0, total - view.height) : view.top
  return rangeOf(offsets, top - OVERSCAN, top + view.height + OVERSCAN)
}

// The stretch of a long smooth scroll that is shown moving, as a fraction of
// the view: WebKit's smooth scroll takes longer the farther it goes (a
// quarter of a second for a whole view here).
export const SMOOTH_STRETCH = 0.15

// Scrolls `end` into view. A smooth scroll over a long list takes the
// browser a quarter of a second or more; beyond one viewport from its
// target the view jumps to a short stretch before it, and the motion the
// user sees is that last stretch, as for a short scroll.
export function bringIntoView(end, scroller, options) {
  // Not every DOM implements scrollIntoView (jsdom doesn't).
  if (typeof end?.scrollIntoView !== 'function') return
  if (options?.behavior === 'smooth' && scroller && scroller.clientHeight > 0 && end instanceof Element) {
    const { clientHeight, scrollHeight, scrollTop } = scroller
    const offset = end.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop
    const target = Math.max(0, Math.min(scrollTop + offset, scrollHeight - clientHeight))
    if (Math.abs(target - scrollTop) > clientHeight) {
      scroller.scrollTop = target - Math.sign(target - scrollTop) * Math.round(clientHeight * SMOOTH_STRETCH)
    }
  }
  end.scrollIntoView(options)
}

// How many items were put in front of `before` to make `after` (the rest
// unchanged), or 0 when `after` is not that.
export function prependedCount(before, after) {
  const added = after.length - before.length
  if (before.length === 0 || added <= 0) return 0
  for (let i = 0; i < before.length; i += 1) if (after[added + i] !== before[i]) return 0
  return added
}

// Within this many pixels of the list's top, the view is at the top.
export const TOP_MARGIN = OVERSCAN

// keys: the items' keys in order; a new array means a new list, which is
// scrolled to its end (endRef's element into view with scrollOptions),
// except when items were only put in front: the view then stays on the
// items it showed. listRef: the element holding the spacers and the
// rendered items, and nothing else. onTop: called when the view reaches the
// list's top, by scrolling or because the list changed. keep: the key of an
// item rendered wherever the view is (one whose open menu must survive the
// window moving). aside: true while the list shown stands in for the usual
// one for a while (found notes): when it ends, the view goes back to where
// it was on the usual list. Returns the parts to render in order, each with
// the spacer's height before it, and the spacer's height after the last.
export function useListWindow(keys, { listRef, endRef, scrollOptions, onTop, keep, aside = false }) {
  const [, rerender] = useReducer((n) => n + 1, 0)
  const sizes = useRef(new Map()).current
  const scroller = useRef(undefined) // undefined: not looked for yet
  const view = useRef(null)
  // Set by every new list, cleared by the user's own scrolling.
  const pinned = useRef(true)
  const endPending = useRef(false)
  const endTotal = useRef(-1)
  // Scroll correction still to apply after a re-render with new sizes.
  const shift = useRef(0)
  const last = useRef({ keys: null, offsets: null, range: [0, 0] })
  // The keys that came by putting items in front; they keep the view.
  const prepended = useRef(null)
  // Where the usual list was viewed when a list aside replaced it, and the
  // keys that came back to it with the scroll position still to restore.
  const away = useRef({ aside: false, saved: null, restore: null })
  // A scroll to the end under way (smooth, so it takes a while): a key
  // pressed meanwhile leaves the view headed there.
  const toEnd = useRef(false)
  const onTopRef = useRef(onTop)
  onTopRef.current = onTop
  const topCheckedFor = useRef(null)

  const estimate = estimateOf(sizes)
  const offsets = offsetsOf(keys, (key) => sizes.get(key) ?? estimate)
  if (last.current.keys !== null && last.current.keys !== keys && view.current) {
    const added = prependedCount(last.current.keys, keys)
    if (added > 0) {
      // The items shown stay where they are: everything moves down by what
      // was put in front, the scroll position with it.
      prepended.current = keys
      pinned.current = false
      shift.current += offsets[added]
      view.current = { ...view.current, top: view.current.top + offsets[added] }
    }
  }
  if (aside !== away.current.aside) {
    away.current.aside = aside
    if (aside) {
      away.current.saved = view.current ? { top: view.current.top, pinned: pinned.current || toEnd.current } : null
    } else {
      const saved = away.current.saved
      away.current.saved = null
      if (saved && !saved.pinned && view.current) {
        // Back where it was, not at the end, and not kept where the list
        // aside was either.
        prepended.current = null
        shift.current = 0
        pinned.current = false
        view.current = { ...view.current, top: saved.top }
        away.current.restore = { keys, top: saved.top }
      }
    }
  }
  // A new list is headed for its end (the effect below holds it there):
  // its window is the end's from this render on.
  if (
    last.current.keys !== null &&
    last.current.keys !== keys &&
    prepended.current !== keys &&
    away.current.restore?.keys !== keys
  ) {
    pinned.current = true
  }
  // Nothing before the scroller is known (a list that mounts full must not
  // render all of itself once); everything where nothing can be measured.
  let range = [0, 0]
  if (view.current) {
    range = wantedRange(offsets, view.current, pinned.current)
  } else if (scroller.current !== undefined) {
    range = [0, keys.length]
  }
  last.current = { keys, offsets, range }
  const parts = partsOf(offsets, range, keep === undefined || keep === null ? -1 : keys.indexOf(keep))

  // First: a new list is to be shown from its end.
  useLayoutEffect(() => {
    if (prepended.current === keys || away.current.restore?.keys === keys) return
    pinned.current = true
    endPending.current = true
  }, [keys])

  // The scroller, the view in it, and what tells the user's scrolling apart
  // from the list's own.
  useLayoutEffect(() => {
    const found = scrollerOf(listRef.current)
    scroller.current = found
    view.current = viewOf(found, listRef.current)
    if (last.current.keys.length > 0) rerender()
    if (!found) return undefined
    const onScroll = () => {
      view.current = viewOf(found, listRef.current)
      if (!view.current) return
      const { offsets: now, range: shown } = last.current
      if (view.current.top + view.current.height >= now[now.length - 1] - 1) toEnd.current = false
      const wanted = wantedRange(now, view.current, pinned.current)
      // Before this frame is painted, so no blank band shows.
      if (!sameRange(wanted, shown)) flushSync(rerender)
      if (atTop(now, view.current, pinned.current)) onTopRef.current?.()
    }
    const onResize = () => {
      view.current = viewOf(found, listRef.current)
      rerender()
    }
    const unpin = () => {
      if (!pinned.current) return
      pinned.current = false
      // From here on the window follows the view, wherever the scroll is.
      view.current = viewOf(found, listRef.current)
      if (view.current && !sameRange(wantedRange(last.current.offsets, view.current, false), last.current.range)) {
        flushSync(rerender)
      }
    }
    // The user's own scrolling stops a scroll to the end.
    const takeOver = () => {
      toEnd.current = false
      unpin()
    }
    // Keys scroll the view from wherever the focus is.
    const userInput = ['wheel', 'touchstart', 'mousedown']
    found.addEventListener('scroll', onScroll, { passive: true })
    window.addEventListener('resize', onResize)
    window.addEventListener('keydown', unpin)
    for (const type of userInput) found.addEventListener(type, takeOver, { passive: true })
    return () => {
      found.removeEventListener('scroll', onScroll)
      window.removeEventListener('resize', onResize)
      window.removeEventListener('keydown', unpin)
      for (const type of userInput) found.removeEventListener(type, takeOver)
    }
  }, [listRef])

  // After every render: measure what is shown; with new sizes render again
  // before painting, keeping the first visible item where it was (or, while
  // pinned, the end in view); then scroll to the end if asked to.
  useLayoutEffect(() => {
    const list = listRef.current
    // Rendered before the scroller was known: the window comes next.
    if (range[1] === 0 && keys.length > 0) return
    if (list && view.current) {
      const items = [...list.children].filter((child) => !('spacer' in child.dataset))
      const gap = items.length > 0 ? parseFloat(getComputedStyle(items[0]).marginTop) || 0 : 0
      const shown = parts.flatMap((part) => keys.slice(part.start, part.end))
      let changed = false
      items.forEach((item, i) => {
        const key = shown[i]
        const size = item.offsetHeight + gap
        if (sizes.get(key) !== size) {
          sizes.set(key, size)
          changed = true
        }
      })
      // Every item rendered and no spacer, held at the end: new sizes change
      // nothing drawn, so no second render (the one-screen list, the common
      // first list of a session).
      const whole = parts.length === 1 && parts[0].start === 0 && parts[0].end === keys.length
      if (changed && whole && pinned.current) {
        last.current = { ...last.current, offsets: offsetsOf(keys, (key) => sizes.get(key)) }
      } else if (changed) {
        const anchor = itemAt(offsets, view.current.top)
        const mean = estimateOf(sizes)
        const resized = offsetsOf(keys.slice(0, anchor), (key) => sizes.get(key) ?? mean)
        // Render again around where the view is about to be.
        if (!pinned.current) {
          const delta = resized[anchor] - offsets[anchor]
          shift.current += delta
          view.current = { ...view.current, top: view.current.top + delta }
        }
        rerender()
        return
      }
      if (shift.current !== 0 && scroller.current) scroller.current.scrollTop += shift.current
      shift.current = 0
      const restore = away.current.restore
      if (restore && scroller.current) {
        away.current.restore = null
        const found = scroller.current
        const listTop =
          list.getBoundingClientRect().top - found.getBoundingClientRect().top - found.clientTop + found.scrollTop
        found.scrollTop = listTop + restore.top
      }
    }
    // A list that changed and shows its top (short, or scrolled up) may
    // want what comes before it.
    const measured = last.current.offsets
    if (view.current && topCheckedFor.current !== keys && keys.length > 0) {
      topCheckedFor.current = keys
      if (atTop(measured, view.current, pinned.current)) onTopRef.current?.()
    }
    const total = measured[keys.length]
    if (endPending.current || (pinned.current && view.current && total !== endTotal.current)) {
      endPending.current = false
      endTotal.current = total
      toEnd.current = true
      bringIntoView(endRef.current, scroller.current, scrollOptions)
    }
  })

  const lastEnd = parts.length > 0 ? parts[parts.length - 1].end : 0
  return { parts, after: offsets[keys.length] - offsets[lastEnd] }
}
