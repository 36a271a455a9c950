// Profiling aid for the first-list path (not a benchmark): from the list's
// reply reaching the page (window.__benchNotesAt) to the last card in the
// document, records every stretch in which the main thread did not answer a
// MessageChannel ping within 2 ms (busy with script, style or layout), and
// the page's performance marks, then reports them.
(function () {
  var report = function (record) {
    window.webkit.messageHandlers.quorvi.postMessage(JSON.stringify(Object.assign({ cmd: '__bench' }, record)))
  }
  var gaps = []
  var pinging = false
  var channel = new MessageChannel()
  var lastPing = 0
  channel.port1.onmessage = function () {
    var now = performance.now()
    if (now - lastPing > 2) gaps.push([Math.round(lastPing * 10) / 10, Math.round((now - lastPing) * 10) / 10])
    lastPing = now
    if (pinging) channel.port2.postMessage(0)
  }
  var done = false
  var observer = new MutationObserver(function () {
    if (!pinging) {
      pinging = true
      lastPing = performance.now()
      channel.port2.postMessage(0)
    }
    if (done || typeof window.__benchNotesAt !== 'number') return
    var last = document.querySelector('.notes > .item:last-child .MuiCardContent-root')
    if (last === null || last.textContent.indexOf('Note 1:') !== 0) return
    done = true
    var rendered = performance.now()
    requestAnimationFrame(function () {
      var framed = performance.now()
      setTimeout(function () {
        pinging = false
        var start = window.__benchNotesAt
        var marks = performance.getEntriesByType('mark').map(function (m) { return [m.name, Math.round((m.startTime - start) * 10) / 10] })
        report({ event: 'list-trace', start: start, render_ms: rendered - start, frame_ms: framed - start,
          gaps: gaps.map(function (g) { return [Math.round((g[0] - start) * 10) / 10, g[1]] }), marks: marks })
      }, 300)
    })
  })
  observer.observe(document, { childList: true, subtree: true })
})();
