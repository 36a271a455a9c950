// The outbox's drain against publishing: the real window (quorvi-webdriver
// of a test build, QUORVI_WEBDRIVER=ON) and the real notesvc, with the
// tests' forwarder in front. Times 100 publishes in a row through the
// composer, then 100 notes queued while the service is down and drained
// once it is back ("立即重试" on the first card starts the drain at once):
// the drain sends one note at a time, each with its Idempotency-Key, after
// one newest page to look for notes whose first attempt got no answer.
// Figures only, no floor. Binaries: QUORVI_WEBDRIVER_BINARY and
// NOTESVC_BINARY, by default those of build-test; the service address is
// the one that build was configured with.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const build = process.env.QUORVI_TEST_BUILD ?? path.join(root, 'build-test');
process.env.QUORVI_WEBDRIVER_BINARY ??= path.join(build, 'src/app/quorvi-webdriver');
process.env.NOTESVC_BINARY ??= path.join(build, 'notesvc/notesvc');
process.env.QUORVI_SERVICE_URL ??= /QUORVI_SERVICE_URL:\w+=(.*)/.exec(readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8'))[1];

const { Forwarder } = await import('../tests/e2e/lib/forwarder.mjs');
const { NoteService, serviceUrl } = await import('../tests/e2e/lib/notesvc.mjs');
const { Quorvi, freePort } = await import('../tests/e2e/lib/quorvi.mjs');
const { until } = await import('../tests/e2e/lib/wait.mjs');
const { signIn } = await import('../tests/e2e/lib/window.mjs');

const NOTES = Number(process.env.QUORVI_BENCH_OUTBOX_NOTES ?? 100);

// In the page: publishes `count` texts through the composer one after the
// other, each once the field has emptied (the publish, or the queueing, is
// done), and answers the milliseconds it took.
const PUBLISH_IN_A_ROW = `
  const [prefix, count, done] = arguments;
  const field = document.querySelector('footer textarea:not([aria-hidden])');
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  const emptied = () => new Promise((resolve) => {
    const look = () => (field.value === '' ? resolve() : setTimeout(look, 1));
    look();
  });
  (async () => {
    const start = performance.now();
    for (let i = 0; i < count; i += 1) {
      setValue.call(field, prefix + ' ' + i);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true }));
      await emptied();
    }
    done(performance.now() - start);
  })();
`;

// In the page: "立即重试" on the first queued card, then the milliseconds
// until the live region says nothing waits any more.
const DRAIN = `
  const done = arguments[0];
  const status = document.querySelector('.outbox-status');
  const start = performance.now();
  const finish = () => status.textContent === '' && (observer.disconnect(), done(performance.now() - start));
  const observer = new MutationObserver(finish);
  observer.observe(status, { childList: true, characterData: true, subtree: true });
  document.querySelector('.item.queued button[aria-label=settings]').click();
  setTimeout(() => {
    const item = [...document.querySelectorAll('li[role=menuitem]')].find((e) => e.textContent === '立即重试');
    item.click();
  }, 0);
`;

const direct = `http://127.0.0.1:${await freePort()}`;
const service = await NoteService.start({ listen: direct, args: ['--public-url', serviceUrl.origin] });
const forwarder = await Forwarder.start(serviceUrl, direct);
let app;
try {
  await service.addUser('bench', 'Bench');
  app = await Quorvi.launch();
  await signIn(app, service, 'bench');

  const publishMs = await app.session.executeAsync(PUBLISH_IN_A_ROW, 'published', NOTES);

  forwarder.down();
  const field = await app.session.find('footer textarea:not([aria-hidden])');
  await app.session.type(field, 'queued first\uE007');
  const button = await until(
    () => app.session.execute("return [...document.querySelectorAll('button')].find((b) => b.textContent === '联网后自动发送') ?? null"),
    { what: 'the outbox action' },
  );
  await app.session.click(button['element-6066-11e4-a52e-4f735466cecf']);
  await until(() => app.session.execute("return document.querySelectorAll('.item.queued').length === 1"), { what: 'the first queued card' });
  await app.session.executeAsync(PUBLISH_IN_A_ROW, 'queued', NOTES - 1);
  const waiting = await app.session.execute("return document.querySelector('.outbox-status').textContent");
  if (waiting !== `${NOTES} 条笔记等待发送`) throw new Error(`expected ${NOTES} waiting, the page says "${waiting}"`);

  forwarder.up();
  const drainMs = await app.session.executeAsync(DRAIN);
  const creates = forwarder.requests.filter((r) => r.path === '/note/create-note' && r.headers['idempotency-key']).length;

  const fmt = (ms) => ms.toFixed(0);
  console.log(`outbox_drain: ${NOTES} notes, real notesvc (SQLite) behind the forwarder`);
  console.log(`  ${NOTES} publishes in a row: ${fmt(publishMs)} ms (${(publishMs / NOTES).toFixed(1)} ms a note)`);
  console.log(`  ${NOTES} queued notes drained: ${fmt(drainMs)} ms (${(drainMs / NOTES).toFixed(1)} ms a note), ` +
    `${creates} keyed creates, ratio drain/publish ${(drainMs / publishMs).toFixed(2)}`);
} finally {
  await app?.close();
  await forwarder.close();
  await service.close();
}
