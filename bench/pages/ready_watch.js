// Tells the host, once, when the window is ready to type in: signed in, the
// list showing its cards, and the keyboard in the composer's field.
(function () {
  var done = false
  var check = function () {
    if (done) return
    var active = document.activeElement
    if (active === null || active.tagName !== 'TEXTAREA' || active.closest('footer') === null) return
    if (document.querySelector('.notes > .item') === null) return
    done = true
    observer.disconnect()
    document.removeEventListener('focusin', check, true)
    window.webkit.messageHandlers.quorvi.postMessage(
      JSON.stringify({ cmd: '__bench', event: 'ready', t: performance.now(),
        draft: active.value }))
  }
  var observer = new MutationObserver(check)
  observer.observe(document, { childList: true, subtree: true })
  document.addEventListener('focusin', check, true)
})();
