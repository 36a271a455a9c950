// Installed by the bench host when it serves a fake note list: once the
// list's last card is in the document, opens the find field with Ctrl+F and
// types a search one key at a time, timing each key from its input event to
// the frame after the filtered cards are in the document.
(function () {
  var report = function (record) {
    var text = JSON.stringify(Object.assign({ cmd: '__bench' }, record))
    window.webkit.messageHandlers.quorvi.postMessage(text)
  }
  // Narrows as it goes: every note, then about a tenth, then one.
  var QUERY = 'note 1:'
  var started = false
  var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set

  var cardsText = function () {
    var cards = document.querySelectorAll('.notes > .item .MuiCardContent-root')
    var texts = []
    for (var i = 0; i < cards.length; i += 1) texts.push(cards[i].textContent)
    return texts.join('\n')
  }

  var typeKeys = function (field) {
    var times = []
    var i = 0
    var next = function () {
      if (i === QUERY.length) {
        var status = document.querySelector('[role=search] [role=status]')
        report({ event: 'find-notes', notes: window.__benchNotesCount, keys: times,
          count: status ? status.textContent : null })
        return
      }
      i += 1
      var before = cardsText()
      var start = performance.now()
      setValue.call(field, QUERY.slice(0, i))
      field.dispatchEvent(new Event('input', { bubbles: true }))
      // React renders synchronously for a discrete input; the frame after
      // is when the user sees it.
      requestAnimationFrame(function () {
        times.push({ key: QUERY[i - 1], changed: cardsText() !== before, ms: performance.now() - start })
        setTimeout(next, 50)
      })
    }
    next()
  }

  var observer = new MutationObserver(function () {
    if (started || typeof window.__benchNotesAt !== 'number') return
    var last = document.querySelector('.notes > .item:last-child .MuiCardContent-root')
    if (last === null || last.textContent.indexOf('Note 1:') !== 0) return
    started = true
    observer.disconnect()
    setTimeout(function () {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true }))
      var wait = function () {
        var field = document.querySelector('[role=search] input')
        if (field === null) return requestAnimationFrame(wait)
        // A person starts typing a moment after Ctrl+F: the field's own
        // opening is not a key's cost.
        setTimeout(function () { typeKeys(field) }, 500)
      }
      requestAnimationFrame(wait)
    }, 500)
  })
  observer.observe(document, { childList: true, subtree: true })
})();
