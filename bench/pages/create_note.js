// Installed by the bench host when it serves a fake note list: once the list
// is shown, publishes notes one at a time through the composer (the field's
// value set, Enter pressed) and times each from the moment the create-note
// reply reaches the page (window.__benchCreatedAt, stamped by the host) to the
// new card in the document and to the first animation frame that has it,
// counting the frames in between.
(function () {
  var report = function (record) {
    var text = JSON.stringify(Object.assign({ cmd: '__bench' }, record))
    window.webkit.messageHandlers.quorvi.postMessage(text)
  }
  var COUNT = 12
  var setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set
  var results = []
  var pending = null // the note being published: { text, start, inDocument, frames }

  var hasCard = function (text) {
    var last = document.querySelector('.notes > .item:last-child .MuiCardContent-root')
    return last !== null && last.textContent.indexOf(text) >= 0
  }

  var observer = new MutationObserver(function () {
    if (pending !== null && pending.start !== null && pending.inDocument === null && hasCard(pending.text)) {
      pending.inDocument = performance.now() - pending.start
    }
  })

  // The host's stamp runs just ahead of the reply: start counting frames.
  Object.defineProperty(window, '__benchCreatedAt', {
    configurable: true,
    set: function (at) {
      if (pending === null) return
      pending.start = at
      var frame = function () {
        pending.frames += 1
        if (!hasCard(pending.text)) {
          if (pending.frames < 60) requestAnimationFrame(frame)
          else finish(null)
          return
        }
        finish(performance.now() - pending.start)
      }
      requestAnimationFrame(frame)
    },
  })

  var finish = function (framedMs) {
    results.push({ document_ms: pending.inDocument, frame_ms: framedMs, frames: pending.frames })
    pending = null
    if (results.length === COUNT) {
      observer.disconnect()
      report({ event: 'create-note', notes: results })
    } else {
      setTimeout(publish, 200)
    }
  }

  var publish = function () {
    var field = document.querySelector('footer textarea:not([aria-hidden])')
    var text = 'Bench thought ' + (results.length + 1) + ' at ' + Date.now()
    pending = { text: text, start: null, inDocument: null, frames: 0 }
    field.focus()
    setValue.call(field, text)
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }))
  }

  var started = false
  var waitForList = new MutationObserver(function () {
    if (started || typeof window.__benchNotesAt !== 'number') return
    var last = document.querySelector('.notes > .item:last-child .MuiCardContent-root')
    if (last === null || last.textContent.indexOf('Note 1:') !== 0) return
    started = true
    waitForList.disconnect()
    observer.observe(document, { childList: true, subtree: true, characterData: true })
    // After the list's own scroll has come to rest.
    setTimeout(publish, 1000)
  })
  waitForList.observe(document, { childList: true, subtree: true })
})();
