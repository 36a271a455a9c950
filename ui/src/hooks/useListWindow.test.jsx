import { fireEvent, render } from '@testing-library/react'
import { useRef } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { stubLayout } from '../testing/testSupport.jsx'
import { FIRST_ESTIMATE, bringIntoView, estimateOf, itemAt, offsetsOf, partsOf, prependedCount, rangeOf, useListWindow } from './useListWindow.js'

// Items 0..3 of sizes 10, 20, 30, 40: they start at 0, 10, 30, 60; end at 100.
const offsets = offsetsOf(['a', 'b', 'c', 'd'], (key) => ({ a: 10, b: 20, c: 30, d: 40 })[key])

describe('list window arithmetic', () => {
  it('sums the sizes in order', () => {
    expect([...offsets]).toEqual([0, 10, 30, 60, 100])
    expect([...offsetsOf([], () => 1)]).toEqual([0])
  })

  it.each([
    [-5, 0],
    [0, 0],
    [9.5, 0],
    [10, 1], // an item ending exactly at y is above it
    [59, 2],
    [60, 3],
    [99, 3],
    [100, 4],
    [500, 4],
  ])('finds the item at y=%s: %s', (y, index) => {
    expect(itemAt(offsets, y)).toBe(index)
  })

  it.each([
    ['a view inside one item', 12, 25, [1, 2]],
    ['a view across items', 25, 65, [1, 4]],
    ['a view ending where an item starts', 0, 30, [0, 2]],
    ['a view above the list', -50, -10, [0, 1]],
    ['a view below the list', 150, 200, [3, 4]],
    ['a view larger than the list', -10, 1000, [0, 4]],
  ])('renders the items overlapping %s', (_, top, bottom, range) => {
    expect(rangeOf(offsets, top, bottom)).toEqual(range)
  })

  it('renders nothing of an empty list', () => {
    expect(rangeOf(offsetsOf([], () => 1), 0, 100)).toEqual([0, 0])
  })

  it('estimates unmeasured items with the mean of the measured', () => {
    expect(estimateOf(new Map())).toBe(FIRST_ESTIMATE)
    expect(estimateOf(new Map([['a', 100], ['b', 200]]))).toBe(150)
  })
})

function List({ keys, onEnd, onTop, keep, aside }) {
  const listRef = useRef(null)
  const endRef = useRef({ scrollIntoView: onEnd })
  const { parts, after } = useListWindow(keys, { listRef, endRef, scrollOptions: {}, onTop, keep, aside })
  const children = []
  parts.forEach((part, i) => {
    if (part.before > 0) children.push(<div key={`spacer-${i}`} data-spacer="" style={{ height: part.before }} />)
    for (const key of keys.slice(part.start, part.end)) {
      children.push(
        <div key={key} className="item" style={{ marginTop: 10 }}>
          {key}
        </div>,
      )
    }
  })
  if (after > 0) children.push(<div key="spacer-after" data-spacer="" style={{ height: after }} />)
  return (
    <div className="list" ref={listRef}>
      {children}
    </div>
  )
}

describe('list window', () => {
  let unstub
  afterEach(() => unstub?.())

  const shown = (container) => [...container.querySelectorAll('.item')].map((item) => item.textContent)
  const spacers = (container) => [...container.querySelectorAll('[data-spacer]')].map((s) => parseFloat(s.style.height))

  it('renders the end a new list is headed for, then the items in view with spacers for the rest', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 1000 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const { container } = render(
      <main style={{ overflowY: 'scroll' }}>
        <List keys={keys} onEnd={onEnd} />
      </main>,
    )
    const main = container.querySelector('main')
    // A new list is headed for its end: 300px of view and 100px above it,
    // items 996-999 measured at 100, whatever the scroll passes on the way.
    expect(shown(container)).toEqual(['n996', 'n997', 'n998', 'n999'])
    expect(spacers(container)).toEqual([996 * 100])
    expect(onEnd).toHaveBeenCalledTimes(1)
    main.scrollTop = 50_000
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n996', 'n997', 'n998', 'n999'])

    // The user's own input lets the window follow the view.
    fireEvent.wheel(main)
    expect(shown(container)).toEqual(['n499', 'n500', 'n501', 'n502', 'n503'])
    main.scrollTop = 0
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n0', 'n1', 'n2', 'n3'])
    expect(spacers(container)).toEqual([(1000 - 4) * 100])

    main.scrollTop = 50_000
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n499', 'n500', 'n501', 'n502', 'n503'])
    expect(spacers(container)).toEqual([499 * 100, (1000 - 504) * 100])

    main.scrollTop = 99_700 // the end
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n996', 'n997', 'n998', 'n999'])
    expect(spacers(container)).toEqual([996 * 100])
  })

  it('keeps the first visible item in place when items turn out larger than estimated', () => {
    unstub = stubLayout((key) => (Number(key.slice(1)) >= 47 && Number(key.slice(1)) <= 49 ? 190 : 90))
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const { container } = render(
      <main style={{ overflowY: 'scroll' }}>
        <List keys={keys} onEnd={vi.fn()} />
      </main>,
    )
    const main = container.querySelector('main')
    // The user (a wheel: the list is no longer held at its end) scrolls to
    // where n47 is estimated to start; n47-n49 turn out twice as large, and
    // the mean grows for every item not measured above them.
    fireEvent.wheel(main)
    main.scrollTop = 4700
    fireEvent.scroll(main)
    // n46 (100px) right above the view, n47 at its top as before; n47 and
    // n48 (200px each) fill the view and the 100px beyond it.
    expect(shown(container)).toEqual(['n46', 'n47', 'n48'])
    expect(spacers(container)[0] + 100 - main.scrollTop).toBeCloseTo(0)
    expect(main.scrollTop).toBeGreaterThan(4700)
  })

  it('scrolls every new list to its end, once it is measured', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const view = (list) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={onEnd} />
      </main>
    )
    const { rerender } = render(view(keys))
    expect(onEnd).toHaveBeenCalledTimes(1)
    rerender(view(keys))
    expect(onEnd).toHaveBeenCalledTimes(1)
    rerender(view([...keys, 'n100']))
    expect(onEnd).toHaveBeenCalledTimes(2)
  })

  it('keeps the view on the items it showed when items are put in front, and says when it is at the top', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const onTop = vi.fn()
    const view = (list) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={onEnd} onTop={onTop} />
      </main>
    )
    const { container, rerender } = render(view(keys))
    const main = container.querySelector('main')
    expect(onTop).not.toHaveBeenCalled()
    fireEvent.wheel(main)
    main.scrollTop = 0
    fireEvent.scroll(main)
    expect(onTop).toHaveBeenCalledTimes(1)
    expect(shown(container)).toEqual(['n0', 'n1', 'n2', 'n3'])

    const older = Array.from({ length: 50 }, (_, i) => `o${i}`)
    rerender(view([...older, ...keys]))
    // Still n0 at the top of the view, 50 items of 100px further down; the
    // item now above it is rendered as the window's margin.
    expect(shown(container)).toEqual(['o49', 'n0', 'n1', 'n2', 'n3'])
    expect(main.scrollTop).toBe(5000)
    expect(onEnd).toHaveBeenCalledTimes(1)
    expect(onTop).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a few found items', ['n10', 'n50', 'n90']],
    ['the list\'s own last items', ['n97', 'n98', 'n99']], // would read as items put in front
  ])('goes back to where the usual list was viewed after a list aside (%s)', (_, found) => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const view = (list, aside) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={onEnd} aside={aside} />
      </main>
    )
    const { container, rerender } = render(view(keys, false))
    const main = container.querySelector('main')
    fireEvent.wheel(main)
    main.scrollTop = 4000
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n39', 'n40', 'n41', 'n42', 'n43'])

    rerender(view(found, true))
    expect(shown(container)).toEqual(found)
    expect(onEnd).toHaveBeenCalledTimes(2)
    fireEvent.wheel(main)
    main.scrollTop = 0
    fireEvent.scroll(main)

    rerender(view(keys, false))
    expect(main.scrollTop).toBe(4000)
    expect(shown(container)).toEqual(['n39', 'n40', 'n41', 'n42', 'n43'])
    expect(onEnd).toHaveBeenCalledTimes(2)
  })

  it('goes back to the end after a list aside begun by a key pressed while the scroll to the end was under way', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const view = (list, aside) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={onEnd} aside={aside} />
      </main>
    )
    const { container, rerender } = render(view(keys, false))
    const main = container.querySelector('main')
    // The smooth scroll has got half way when Ctrl+F is pressed.
    main.scrollTop = 5000
    fireEvent.scroll(main)
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true })
    rerender(view(['n5'], true))
    rerender(view(keys, false))
    expect(onEnd).toHaveBeenCalledTimes(3)
    expect(shown(container)).toEqual(['n96', 'n97', 'n98', 'n99'])
  })

  it('goes back to the end after a list aside when the usual list was held there', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const onEnd = vi.fn()
    const view = (list, aside) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={onEnd} aside={aside} />
      </main>
    )
    const { container, rerender } = render(view(keys, false))
    rerender(view(['n5'], true))
    rerender(view(keys, false))
    expect(onEnd).toHaveBeenCalledTimes(3)
    expect(shown(container)).toEqual(['n96', 'n97', 'n98', 'n99'])
  })

  it('asks for what comes before a list short enough to show its top', () => {
    unstub = stubLayout()
    const onTop = vi.fn()
    render(
      <main style={{ overflowY: 'scroll' }}>
        <List keys={['a', 'b']} onEnd={vi.fn()} onTop={onTop} />
      </main>,
    )
    expect(onTop).toHaveBeenCalledTimes(1)
  })
})

describe('prependedCount', () => {
  it.each([
    [['a', 'b'], ['x', 'a', 'b'], 1],
    [['a', 'b'], ['a', 'b'], 0],
    [['a', 'b'], ['a', 'b', 'c'], 0],
    [['a', 'b'], ['x', 'b', 'a'], 0],
    [[], ['a'], 0],
  ])('%j to %j: %i', (before, after, count) => {
    expect(prependedCount(before, after)).toBe(count)
  })
})

describe('kept item', () => {
  let unstub
  afterEach(() => unstub?.())
  const shown = (container) => [...container.querySelectorAll('.item')].map((item) => item.textContent)
  const spacers = (container) => [...container.querySelectorAll('[data-spacer]')].map((s) => parseFloat(s.style.height))

  it('stays rendered at its place when the window moves away from it', () => {
    unstub = stubLayout()
    const keys = Array.from({ length: 100 }, (_, i) => `n${i}`)
    const view = (list, keep) => (
      <main style={{ overflowY: 'scroll' }}>
        <List keys={list} onEnd={vi.fn()} keep={keep} />
      </main>
    )
    const { container, rerender } = render(view(keys, null))
    const main = container.querySelector('main')
    fireEvent.wheel(main)
    main.scrollTop = 1000
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n9', 'n10', 'n11', 'n12', 'n13'])
    const kept = container.querySelectorAll('.item')[2]
    expect(kept.textContent).toBe('n11')

    // A new note: the window goes to the end, n11 stays where it is.
    rerender(view([...keys, 'n100'], 'n11'))
    // The scroll to the end arrives.
    main.scrollTop = 101 * 100 - 300
    fireEvent.scroll(main)
    expect(shown(container)).toEqual(['n11', 'n97', 'n98', 'n99', 'n100'])
    expect(spacers(container)).toEqual([1100, (97 - 12) * 100])
    expect(container.querySelector('.item')).toBe(kept)
  })
})

describe('partsOf', () => {
  const offsets = offsetsOf(['a', 'b', 'c', 'd', 'e'], () => 10)
  it.each([
    ['nothing kept', [1, 3], -1, [{ start: 1, end: 3, before: 10 }]],
    ['kept inside', [1, 3], 2, [{ start: 1, end: 3, before: 10 }]],
    ['kept right before', [1, 3], 0, [{ start: 0, end: 3, before: 0 }]],
    ['kept right after', [1, 3], 3, [{ start: 1, end: 4, before: 10 }]],
    ['kept far after', [0, 2], 4, [{ start: 0, end: 2, before: 0 }, { start: 4, end: 5, before: 20 }]],
    ['kept far before', [3, 5], 0, [{ start: 0, end: 1, before: 0 }, { start: 3, end: 5, before: 20 }]],
    ['nothing in the window', [0, 0], 2, [{ start: 2, end: 3, before: 20 }]],
  ])('%s', (_, range, kept, parts) => {
    expect(partsOf(offsets, range, kept)).toEqual(parts)
  })
})


describe('bringIntoView', () => {
  // A 300px view scrolled to `from` over 10,000px, and the end block at
  // `at` in the content (its top where a scroll with block "start" puts it).
  function layout(from, at) {
    const scroller = document.createElement('main')
    Object.defineProperties(scroller, {
      clientHeight: { value: 300 },
      scrollHeight: { value: 10_000 },
      clientTop: { value: 0 },
      scrollTop: { value: from, writable: true },
    })
    scroller.getBoundingClientRect = () => ({ top: 50 })
    const end = document.createElement('div')
    end.getBoundingClientRect = () => ({ top: 50 + at - scroller.scrollTop })
    const path = []
    end.scrollIntoView = vi.fn(() => path.push(scroller.scrollTop))
    return { scroller, end, path }
  }
  const smooth = { behavior: 'smooth', block: 'start', inline: 'nearest' }

  it.each([
    ['a long way down jumps to a short stretch before the end', 0, 10_000, smooth, 9_655],
    ['a long way up jumps to a short stretch before the target', 9_700, 1_000, smooth, 1_045],
    ['a short way scrolls all the way', 9_500, 10_000, smooth, 9_500],
    ['exactly one view scrolls all the way', 9_400, 10_000, smooth, 9_400],
    ['an instant scroll is left to the browser', 0, 10_000, { behavior: 'auto', block: 'start' }, 0],
  ])('%s', (_, from, at, options, before) => {
    const { scroller, end, path } = layout(from, at)
    bringIntoView(end, scroller, options)
    expect(end.scrollIntoView).toHaveBeenCalledWith(options)
    // Where the scroll the user sees starts from.
    expect(path).toEqual([before])
  })

  it('scrolls without a jump where nothing is laid out', () => {
    const end = { scrollIntoView: vi.fn() }
    bringIntoView(end, null, smooth)
    expect(end.scrollIntoView).toHaveBeenCalledWith(smooth)
    expect(() => bringIntoView({}, null, smooth)).not.toThrow()
  })
})
