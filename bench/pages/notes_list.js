// Installed by the bench host when it serves a fake note list: measures from
// the moment the host hands the list's reply over (window.__benchNotesAt,
// stamped by a script sent just ahead of it) to the card of the list's last
// note being in the document, to the next frame, and to the end of the list
// being scrolled into view. It also notes when the reply arrived in the
// page's script (its first JSON.parse of a reply naming the list's URL), to
// tell the reply's way into the page from the page's own work. The list
// renders only the cards near the view, so the last card appears once the
// view has reached the end; the record says how many cards were there.
(function () {
  var report = function (record) {
    var text = JSON.stringify(Object.assign({ cmd: '__bench' }, record))
    window.webkit.messageHandlers.quorvi.postMessage(text)
  }
  var expected = -1
  var arrived = null
  var parse = JSON.parse
  JSON.parse = function (text) {
    if (arrived === null && typeof window.__benchNotesAt === 'number' && typeof text === 'string' &&
        text.charAt(0) === '[' && text.indexOf('/note/get-note-list?lastId=0') !== -1) {
      arrived = performance.now()
    }
    return parse.apply(this, arguments)
  }
  var rendered = -1
  var observer = new MutationObserver(function () {
    if (rendered >= 0 || typeof window.__benchNotesAt !== 'number') return
    // The host's notes are "Note 1: ..." to "Note N: ...", shown newest
    // first: the last card holds note 1.
    var last = document.querySelector('.notes > .item:last-child .MuiCardContent-root')
    if (last === null || last.textContent.indexOf('Note 1:') !== 0) return
    expected = window.__benchNotesCount
    rendered = performance.now()
    observer.disconnect()
    var start = window.__benchNotesAt
    requestAnimationFrame(function () {
      var framed = performance.now()
      var main = document.querySelector('main')
      var bottom = document.querySelector('.bottom')
      var deadline = framed + 10000
      var settled = 0
      var lastTop = null
      var endAt = null
      var path = []
      var poll = function () {
        var now = performance.now()
        path.push([Math.round(now - start), Math.round(main.scrollTop)])
        var atEnd = bottom.getBoundingClientRect().top <= main.getBoundingClientRect().bottom + 1 &&
          Math.ceil(main.scrollTop + main.clientHeight) >= main.scrollHeight - 1
        settled = atEnd && main.scrollTop === lastTop ? settled + 1 : 0
        lastTop = main.scrollTop
        if (!atEnd) endAt = null
        else if (endAt === null) endAt = now
        if (settled >= 2 || now > deadline) {
          report({ event: 'notes-list', notes: expected, scrolled: atEnd,
            cards: document.querySelectorAll('.notes > .item').length,
            path: path, render_ms: rendered - start, frame_ms: framed - start,
            scrolled_ms: (endAt !== null ? endAt : now) - start,
            arrived_ms: arrived !== null ? arrived - start : null,
            arrived_render_ms: arrived !== null ? rendered - arrived : null })
          return
        }
        requestAnimationFrame(poll)
      }
      requestAnimationFrame(poll)
    })
  })
  observer.observe(document, { childList: true, subtree: true })
})();
