// Round trips from the page once it has settled. In Quorvi: a `log` call
// record through window.__quorviPost, answered through the promise the
// message handler returns. In the floor program: a bare message through the
// handler, answered by a fixed script (or, with QUORVI_BENCH_REPLY_PER_CALL,
// the way reply_text_cost.mjs picks). Results go back as one "__bench" record.
(function () {
  var inQuorvi = typeof window.__quorviPost === 'function'
  var send = inQuorvi
    ? function (text) { window.__quorviPost(text) }
    : function (text) {
      // A handler registered with reply answers through the promise.
      var answer = window.webkit.messageHandlers.quorvi.postMessage(text)
      if (answer && typeof answer.then === 'function') {
        answer.then(function (value) { window.__benchEcho(JSON.parse(value)) })
      }
    }
  var report = function (record) {
    var text = JSON.stringify(Object.assign({ cmd: '__bench' }, record))
    window.webkit.messageHandlers.quorvi.postMessage(text)
  }
  var next = 4000000000

  // One call; settles when the host's answer has run in the page.
  function roundTrip(i) {
    return new Promise(function (resolve, reject) {
      var callback = next++
      var error = next++
      var finish = function (outcome) {
        return function (value) {
          delete window['_' + callback]
          delete window['_' + error]
          outcome(value)
        }
      }
      Object.defineProperty(window, '_' + callback, { value: finish(resolve), configurable: true })
      Object.defineProperty(window, '_' + error, { value: finish(reject), configurable: true })
      window.__benchEcho = finish(resolve)
      send(JSON.stringify({ cmd: inQuorvi ? 'log' : '__echo', callback: callback, error: error,
        msg: 'bench round trip ' + i }))
    })
  }

  async function run() {
    for (var w = 0; w < 100; w++) await roundTrip(w)  // warm-up
    // One call at a time, each after a pause. The page's clock ticks in whole
    // milliseconds, so single calls are averaged rather than taken apart.
    var single = 0
    for (var s = 0; s < 300; s++) {
      await new Promise(function (resolve) { setTimeout(resolve, 3) })
      var t0 = performance.now()
      await roundTrip(s)
      single += performance.now() - t0
    }
    var runs = []
    for (var r = 0; r < 5; r++) {
      var start = performance.now()
      for (var i = 0; i < 1000; i++) await roundTrip(i)
      runs.push(performance.now() - start)
    }
    runs.sort(function (a, b) { return a - b })
    report({ event: 'log-roundtrip', single_mean_ms: single / 300,
      thousand_median_ms: runs[2], thousand_runs_ms: runs })
  }

  // After the page's own start-up traffic (profile check, load notice).
  window.addEventListener('load', function () {
    setTimeout(function () { run().catch(function (e) { report({ event: 'error', text: String(e) }) }) }, 1500)
  })
})();
