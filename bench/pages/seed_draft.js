// Leaves an unsent draft for the bench profile's user (id 1) in the page's
// local storage, as typing into the composer and quitting would, and says so.
(function () {
  window.addEventListener('load', function () {
    window.localStorage.setItem('composer_draft:1', 'A draft kept from the last session,\nover two lines.')
    window.webkit.messageHandlers.quorvi.postMessage(JSON.stringify({ cmd: '__bench', event: 'seeded' }))
  })
})();
