// For bench/find.mjs, once signed in against the real notesvc: waits until
// the page's local copy is whole (its IndexedDB says complete), reports how
// many notes it holds and how long reading them all takes, then opens the
// find field with Ctrl+F and types the queries one key at a time, each key timed from its input event to the
// frame showing the matches: the first animation frame after it (the
// render is done) and a message posted from that frame (the frame has been
// laid out and painted). Long tasks while typing: WebKit's 'longtask'
// entries where it has them, and always a 10 ms timer probe whose late
// turns are main-thread blocks.
(function () {
  var QUERIES = ['book club 读书', '#读书 春天', 'quiet morning']
  var ROUNDS = 3
  var report = function (record) {
    window.webkit.messageHandlers.quorvi.postMessage(JSON.stringify(Object.assign({ cmd: '__bench' }, record)))
  }
  var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set
  var sleep = function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms) }) }
  var afterPaint = function () {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () {
        var rendered = performance.now()
        var channel = new MessageChannel()
        channel.port1.onmessage = function () { resolve({ rendered: rendered, painted: performance.now() }) }
        channel.port2.postMessage(null)
      })
    })
  }

  // The copy as stored: its note count, and whether a whole pass ended.
  var readCopy = function (all) {
    return indexedDB.databases().then(function (databases) {
      var ours = databases.filter(function (db) { return db.name.indexOf('quorvi-notes:') === 0 })
      if (ours.length === 0) return null
      return new Promise(function (resolve) {
        var open = indexedDB.open(ours[0].name)
        open.onerror = function () { resolve(null) }
        open.onsuccess = function () {
          var db = open.result
          if (!db.objectStoreNames.contains('meta')) { db.close(); return resolve(null) }
          var tx = db.transaction(['notes', 'meta'])
          // Once whole: every note read at once, as the page does at launch.
          var from = performance.now()
          var count = all ? tx.objectStore('notes').getAll() : tx.objectStore('notes').count()
          var state = tx.objectStore('meta').get('state')
          tx.oncomplete = function () {
            db.close()
            resolve({ notes: all ? count.result.length : count.result, readAllMs: performance.now() - from,
              complete: !!(state.result && state.result.complete) })
          }
          tx.onerror = function () { db.close(); resolve(null) }
        }
      })
    })
  }

  var typeQueries = async function (field) {
    var longTasks = []
    var observed = typeof PerformanceObserver !== 'undefined' &&
      (PerformanceObserver.supportedEntryTypes || []).indexOf('longtask') >= 0
    var observer = null
    if (observed) {
      observer = new PerformanceObserver(function (list) {
        list.getEntries().forEach(function (e) { longTasks.push(e.duration) })
      })
      observer.observe({ entryTypes: ['longtask'] })
    }
    var blocks = []
    var probing = true
    var last = performance.now()
    var probe = function () {
      var now = performance.now()
      if (now - last - 10 > 50) blocks.push(now - last - 10)
      last = now
      if (probing) setTimeout(probe, 10)
    }
    setTimeout(probe, 10)

    // What the measure costs with nothing to do: frames after no input.
    var idle = []
    for (var n = 0; n < 20; n += 1) {
      var from = performance.now()
      var frame = await afterPaint()
      idle.push(frame.painted - from)
      await sleep(50)
    }
    var keys = []
    for (var round = 0; round < ROUNDS; round += 1) {
      for (var q = 0; q < QUERIES.length; q += 1) {
        var query = QUERIES[q]
        for (var i = 1; i <= query.length; i += 1) {
          var start = performance.now()
          setValue.call(field, query.slice(0, i))
          field.dispatchEvent(new Event('input', { bubbles: true }))
          var at = await afterPaint()
          var status = document.querySelector('.find-count')
          keys.push({ round: round, query: q, text: query.slice(0, i), renderedMs: at.rendered - start,
            paintedMs: at.painted - start, count: status ? status.textContent : null,
            cards: document.querySelectorAll('.notes > .item').length })
          // A person types a key every 100 ms or so.
          await sleep(100)
        }
        setValue.call(field, '')
        field.dispatchEvent(new Event('input', { bubbles: true }))
        await sleep(300)
      }
    }
    probing = false
    if (observer) observer.disconnect()
    report({ event: 'find-typed', keys: keys, idle: idle, longTaskObserved: observed, longTasks: longTasks, blocks: blocks })
  }

  var started = false
  var watch = async function () {
    for (;;) {
      await sleep(250)
      if (document.querySelector('footer') === null) continue
      var copy = await readCopy(false)
      if (copy === null || !copy.complete) continue
      copy = await readCopy(true)
      report({ event: 'copy-complete', t: performance.now(), notes: copy.notes, readAllMs: copy.readAllMs })
      break
    }
    // The copy's last page reaches the page's state after the store.
    await sleep(1000)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true }))
    var field = null
    while ((field = document.querySelector('input[aria-label=查找笔记]')) === null) await sleep(16)
    await sleep(500)
    typeQueries(field).catch(function (e) { report({ event: 'error', text: String(e) }) })
  }
  if (!started) {
    started = true
    watch().catch(function (e) { report({ event: 'error', text: String(e) }) })
  }
})();
