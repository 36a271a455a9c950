// Page half of the call channel to the native host. A call posts one record
// (JSON text) through the posting function that the host installs at the start
// of every document; the host answers by calling one of the two callbacks the
// call left on `window`. The wire format is described in docs/bridge.md.

// Must match kPostingFunctionName in src/bridge/page_script.h.
export const POSTING_FUNCTION = '__quorviPost'

// The host never answers this one: it only learns that a document has loaded.
export const PAGE_LOAD_NOTICE = '__initialized'

function randomIdentifier() {
  return window.crypto.getRandomValues(new Uint32Array(1))[0]
}

// A random identifier whose window property is free (and is not `taken`), so
// no call can ever pick up another call's callback.
function freeIdentifier(taken) {
  for (;;) {
    const id = randomIdentifier()
    if (id !== taken && !Object.prototype.hasOwnProperty.call(window, `_${id}`)) return id
  }
}

function installCallback(id, callback) {
  Object.defineProperty(window, `_${id}`, {
    value: callback,
    writable: false,
    configurable: true,
    enumerable: false,
  })
}

function post(record) {
  const postText = window[POSTING_FUNCTION]
  if (typeof postText !== 'function') {
    throw new Error(`window.${POSTING_FUNCTION} is missing: the page is not running in the Quorvi host`)
  }
  postText(JSON.stringify(record))
}

// The bookkeeping members come first and cannot be overridden by an argument
// of the same name; undefined arguments vanish in JSON.stringify.
function callRecord(cmd, callback, error, args) {
  const record = { cmd, callback, error, ...args }
  record.cmd = cmd
  record.callback = callback
  record.error = error
  return record
}

// Calls host command `cmd` with the named arguments `args`. Fulfilled with
// the value of a success reply, rejected with the value of a failure reply.
export function invokeCommand(cmd, args = {}) {
  let returned = false
  const promise = new Promise((resolve, reject) => {
    const callback = freeIdentifier()
    const error = freeIdentifier(callback)
    let fired = false
    const settleWith = (outcome) => (value) => {
      if (fired) return
      fired = true
      delete window[`_${callback}`]
      delete window[`_${error}`]
      // Even a reply delivered inside post() settles on a later turn.
      if (returned) outcome(value)
      else queueMicrotask(() => outcome(value))
    }
    installCallback(callback, settleWith(resolve))
    installCallback(error, settleWith(reject))

    try {
      post(callRecord(cmd, callback, error, args))
    } catch (failure) {
      // Rejections are texts, as they are for the host's own failures.
      settleWith(reject)(failure instanceof Error ? failure.message : String(failure))
    }
  })
  returned = true
  return promise
}

// Tells the host that a document has loaded. Posted once per document from
// the page's own script, when the window's load event has fired (the page
// program has run by then). The identifiers are required members of every
// record, but no callbacks are installed: the host never answers.
export function announcePageLoad() {
  if (typeof window[POSTING_FUNCTION] !== 'function') return // not inside the host
  const callback = freeIdentifier()
  post({ cmd: PAGE_LOAD_NOTICE, callback, error: freeIdentifier(callback), url: window.location.href })
}

if (typeof window !== 'undefined') {
  if (document.readyState === 'complete') announcePageLoad()
  else window.addEventListener('load', announcePageLoad, { once: true })
}
