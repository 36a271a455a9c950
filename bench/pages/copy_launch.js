// For bench/find.mjs, a launch of a signed-in profile: tells the host when
// the first note cards are in the document and when the frame holding them
// has been painted (a message posted from its animation frame), to set
// against render_watch.js's first render; and when the page first showed
// itself signed in (the composer).
(function () {
  var done = false
  var signedIn = null
  var observer = new MutationObserver(function () {
    // The composer shows once the page takes the profile as signed in.
    if (signedIn === null && document.querySelector('footer') !== null) signedIn = performance.now()
    if (done || document.querySelector('.notes > .item') === null) return
    done = true
    observer.disconnect()
    var inDocument = performance.now()
    requestAnimationFrame(function () {
      var channel = new MessageChannel()
      channel.port1.onmessage = function () {
        window.webkit.messageHandlers.quorvi.postMessage(JSON.stringify({
          cmd: '__bench', event: 'first-cards', t: inDocument, signedIn: signedIn, painted: performance.now(),
          cards: document.querySelectorAll('.notes > .item').length }))
      }
      channel.port2.postMessage(null)
    })
  })
  observer.observe(document, { childList: true, subtree: true })
})();
