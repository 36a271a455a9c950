// Installed at document start by both bench programs: tells the host, once,
// when React has first put something into #root (the load-finished event
// comes before the page's module code runs, so the host cannot see this).
(function () {
  var done = false
  var observer = new MutationObserver(function () {
    var root = document.getElementById('root')
    if (done || root === null || root.firstElementChild === null) return
    done = true
    observer.disconnect()
    window.webkit.messageHandlers.quorvi.postMessage(
      JSON.stringify({ cmd: '__bench', event: 'first-render', t: performance.now() }))
  })
  observer.observe(document, { childList: true, subtree: true })
})();
