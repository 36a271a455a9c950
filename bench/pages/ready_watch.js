// Tells the host, once, when the window is ready to type in: signed in, the
// list showing its cards, and the keyboard in the composer's field.
// With a draft kept in the profile, ready also means the draft is back in
// the field.
(function () {
  var draftKept = false
  try {
    draftKept = window.localStorage.getItem('composer_draft:1') !== null
  } catch (e) {
    draftKept = false
  }
  var done = false
  var check = function () {
    if (done) return
    var active = document.activeElement
    if (active === null || active.tagName !== 'TEXTAREA' || active.closest('footer') === null) return
    if (document.querySelector('.notes > .item') === null) return
    if (draftKept && active.value === '') return
    done = true
    observer.disconnect()
    document.removeEventListener('focusin', check, true)
    window.webkit.messageHandlers.quorvi.postMessage(
      JSON.stringify({ cmd: '__bench', event: 'ready', t: performance.now(),
        draft: active.value }))
  }
  var observer = new MutationObserver(check)
  observer.observe(document, { childList: true, subtree: true, attributes: true })
  document.addEventListener('focusin', check, true)
  // A field's value set by script changes no attribute: look every frame too.
  var frame = function () {
    check()
    if (!done) requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
})();
