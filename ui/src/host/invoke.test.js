import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { POSTING_FUNCTION, announcePageLoad, invokeCommand } from './invoke.js'

// The host's posting function, as the document-start script defines it.
let posted
function installPostingFunction(impl = () => {}) {
  Object.defineProperty(window, POSTING_FUNCTION, {
    value: vi.fn((text) => {
      posted.push(text)
      impl(JSON.parse(text))
    }),
    writable: false,
    configurable: true, // only so that each test can start afresh
  })
}

beforeEach(() => {
  posted = []
  installPostingFunction()
})

afterEach(() => {
  delete window[POSTING_FUNCTION]
  vi.restoreAllMocks()
  for (const name of Object.getOwnPropertyNames(window)) {
    if (/^_\d+$/.test(name)) delete window[name]
  }
})

const callbackNames = () => Object.getOwnPropertyNames(window).filter((n) => /^_\d+$/.test(n))
const lastRecord = () => JSON.parse(posted.at(-1))

// The promise's state right now: a race is won by an already settled
// promise before the already fulfilled marker.
async function stateOf(promise) {
  const pending = Symbol('pending')
  try {
    return (await Promise.race([promise, Promise.resolve(pending)])) === pending ? 'pending' : 'fulfilled'
  } catch {
    return 'rejected'
  }
}

describe('call record', () => {
  it('posts cmd, callback, error, then the arguments, as JSON text', () => {
    invokeCommand('log', { msg: 'hi', level: 2, skipped: undefined })
    expect(posted).toHaveLength(1)
    expect(typeof posted[0]).toBe('string')
    const record = lastRecord()
    expect(Object.keys(record)).toEqual(['cmd', 'callback', 'error', 'msg', 'level'])
    expect(record).toMatchObject({ cmd: 'log', msg: 'hi', level: 2 })
    for (const id of [record.callback, record.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true)
    }
    expect(record.callback).not.toBe(record.error)
    expect(callbackNames().sort()).toEqual([`_${record.callback}`, `_${record.error}`].sort())
  })

  it('sends no msg member when msg is undefined, and no arguments when none are given', () => {
    invokeCommand('log', { msg: undefined })
    expect(Object.keys(lastRecord())).toEqual(['cmd', 'callback', 'error'])
    invokeCommand('log')
    expect(Object.keys(lastRecord())).toEqual(['cmd', 'callback', 'error'])
  })

  it('passes __hostModule through but never lets an argument replace the bookkeeping', () => {
    invokeCommand('http|request', { __hostModule: 'http', message: { cmd: 'createClient' } })
    expect(lastRecord()).toMatchObject({ cmd: 'http|request', __hostModule: 'http', message: { cmd: 'createClient' } })

    invokeCommand('log', { cmd: 'other', callback: 1, error: 2, msg: 'x' })
    const record = lastRecord()
    expect(record.cmd).toBe('log')
    expect(window[`_${record.callback}`]).toBeTypeOf('function')
    expect(window[`_${record.error}`]).toBeTypeOf('function')
  })

  it('draws identifiers from crypto.getRandomValues, skipping ones in use', () => {
    const draws = [7, 7, 9, 11]
    const spy = vi.spyOn(window.crypto, 'getRandomValues').mockImplementation((array) => {
      array[0] = draws.shift()
      return array
    })
    invokeCommand('a') // takes 7 and, after a repeat of 7, 9
    draws.push(7, 9, 11, 12)
    invokeCommand('b') // 7 and 9 are taken: 11 and 12
    expect(spy).toHaveBeenCalled()
    expect(JSON.parse(posted[0])).toMatchObject({ callback: 7, error: 9 })
    expect(JSON.parse(posted[1])).toMatchObject({ callback: 11, error: 12 })
  })
})

describe('callbacks', () => {
  it('are non-writable, removable window properties', () => {
    invokeCommand('log', { msg: 'x' })
    const { callback, error } = lastRecord()
    for (const id of [callback, error]) {
      const descriptor = Object.getOwnPropertyDescriptor(window, `_${id}`)
      expect(descriptor.writable).toBe(false)
      expect(descriptor.configurable).toBe(true)
      expect(descriptor.value).toBeTypeOf('function')
      expect(() => {
        window[`_${id}`] = () => {}
      }).toThrow(TypeError)
    }
    delete window[`_${callback}`]
    expect(`_${callback}` in window).toBe(false)
  })

  it('success reply fulfils the promise and removes both; the failure callback is then inert', async () => {
    const promise = invokeCommand('log', { msg: 'x' })
    const { callback, error } = lastRecord()
    const failure = window[`_${error}`]
    window[`_${callback}`](null)
    expect(callbackNames()).toEqual([])
    failure('too late')
    await expect(promise).resolves.toBeNull()
  })

  it('failure reply rejects the promise with the value and removes both', async () => {
    const promise = invokeCommand('Log')
    const { callback, error } = lastRecord()
    const success = window[`_${callback}`]
    window[`_${error}`]('command Log not found')
    expect(callbackNames()).toEqual([])
    success('too late')
    await expect(promise).rejects.toBe('command Log not found')
  })

  it('leave other calls untouched', async () => {
    const first = invokeCommand('log', { msg: '1' })
    const firstRecord = lastRecord()
    const second = invokeCommand('log', { msg: '2' })
    const secondRecord = lastRecord()
    window[`_${secondRecord.callback}`]('two')
    expect(callbackNames().sort()).toEqual([`_${firstRecord.callback}`, `_${firstRecord.error}`].sort())
    window[`_${firstRecord.error}`]('one')
    await expect(second).resolves.toBe('two')
    await expect(first).rejects.toBe('one')
  })
})

describe('settling', () => {
  it('is pending when invokeCommand returns, even if the reply comes inside the post', async () => {
    installPostingFunction((record) => window[`_${record.callback}`]({ early: true }))
    const promise = invokeCommand('log', { msg: 'x' })
    expect(await stateOf(promise)).toBe('pending')
    await expect(promise).resolves.toEqual({ early: true })
  })

  it('stays pending until the host answers', async () => {
    const promise = invokeCommand('log', { msg: 'x' })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(await stateOf(promise)).toBe('pending')
  })

  it('rejects on a later turn with a text when the record cannot be posted', async () => {
    delete window[POSTING_FUNCTION]
    const promise = invokeCommand('log', { msg: 'x' })
    expect(await stateOf(promise)).toBe('pending')
    await expect(promise).rejects.toMatch(/__quorviPost is missing/)
    expect(callbackNames()).toEqual([])
  })

  it('rejects with a text when the arguments are not JSON', async () => {
    const promise = invokeCommand('log', { msg: 10n })
    await expect(promise).rejects.toBeTypeOf('string')
    expect(posted).toEqual([])
    expect(callbackNames()).toEqual([])
  })
})

describe('page-load notice', () => {
  it('posts __initialized with the address and installs no callbacks', () => {
    announcePageLoad()
    const record = lastRecord()
    expect(Object.keys(record)).toEqual(['cmd', 'callback', 'error', 'url'])
    expect(record).toMatchObject({ cmd: '__initialized', url: window.location.href })
    expect(callbackNames()).toEqual([])
  })

  it('is skipped outside the host', () => {
    delete window[POSTING_FUNCTION]
    expect(() => announcePageLoad()).not.toThrow()
  })
})
