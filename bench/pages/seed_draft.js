// Leaves an unsent draft for the bench profile's user (id 1) in the page's
// local storage, as typing into the composer and quitting would, and says so.
// Written at document start, before the page runs: a composer already
// showing an empty field would save its own text over it.
(function () {
  window.localStorage.setItem('composer_draft:1', 'A draft kept from the last session,\nover two lines.')
  window.addEventListener('load', function () {
    window.webkit.messageHandlers.quorvi.postMessage(JSON.stringify({ cmd: '__bench', event: 'seeded' }))
  })
})();
