// Exporting 10,000 notes: the real window (quorvi-webdriver of a test build,
// QUORVI_WEBDRIVER=ON) against the real notesvc, the save dialog answered
// by the tests' stand-in FileChooser portal on a private session bus. Times
// the export from the menu item to "已导出 N 条笔记" (the file renamed into
// place), and samples the web process's memory meanwhile against its memory
// after load in the same run: the notes should be held once at most (each
// page becomes text, then a Blob, and is dropped). Figures only, no floor.
// Binaries: QUORVI_WEBDRIVER_BINARY, NOTESVC_BINARY and
// QUORVI_FILE_CHOOSER_PORTAL, by default those of build-test.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { fmt, median, memoryOf } from './lib/webview.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const build = process.env.QUORVI_TEST_BUILD ?? path.join(root, 'build-test');
process.env.QUORVI_WEBDRIVER_BINARY ??= path.join(build, 'src/app/quorvi-webdriver');
process.env.NOTESVC_BINARY ??= path.join(build, 'notesvc/notesvc');
process.env.QUORVI_FILE_CHOOSER_PORTAL ??= path.join(build, 'tests/e2e/file_chooser_portal');
process.env.QUORVI_SERVICE_URL ??= /QUORVI_SERVICE_URL:\w+=(.*)/.exec(readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8'))[1];

const { startSessionBus } = await import('../tests/e2e/lib/bus.mjs');
const { NoteService, appId, serviceUrl } = await import('../tests/e2e/lib/notesvc.mjs');
const { Quorvi, removeTree } = await import('../tests/e2e/lib/quorvi.mjs');
const { until } = await import('../tests/e2e/lib/wait.mjs');
const { lookAt, menusClosed, settledMenuItem, signIn } = await import('../tests/e2e/lib/window.mjs');

const NOTES = Number(process.env.QUORVI_BENCH_EXPORT_NOTES ?? 10000);
const ROUNDS = Number(process.env.QUORVI_BENCH_EXPORT_ROUNDS ?? 3);
// About the length of a jotted thought, Chinese and Latin mixed.
const TEXT = '今天想到的一件事：export benchmark text, with some words 和一些中文。'.repeat(2);

async function createNotes(token) {
  const headers = { Authorization: `Bearer ${token}`, 'X-Auth-AppId': appId, 'Content-Type': 'application/json' };
  let next = 0;
  const worker = async () => {
    while (next < NOTES) {
      const i = next++;
      const answer = await (await fetch(new URL('/note/create-note', serviceUrl), {
        method: 'POST', headers, body: JSON.stringify({ content: `${i} ${TEXT}` }),
      })).json();
      if (answer.code !== 0) throw new Error(`create-note: ${answer.message}`);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

const webProcess = (app) => memoryOf(app.driver.pid).find((p) => p.name.startsWith('WebKitWebProces'));
const networkProcess = (app) => memoryOf(app.driver.pid).find((p) => p.name.startsWith('WebKitNetworkP'));

const bus = await startSessionBus();
const portal = spawn(process.env.QUORVI_FILE_CHOOSER_PORTAL, [], {
  env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ['pipe', 'pipe', 'inherit'],
});
let portalOutput = '';
portal.stdout.setEncoding('utf8').on('data', (chunk) => (portalOutput += chunk));
await until(() => portalOutput.includes('ready'), { what: 'the FileChooser portal' });
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;

const service = await NoteService.start();
await service.addUser('bench', 'Bench');
const home = mkdtempSync(path.join(tmpdir(), 'quorvi-bench-export-'));
const folder = path.join(home, 'exports');
mkdirSync(folder);
const app = await Quorvi.launch({ home });
try {
  await signIn(app, service, 'bench');
  await createNotes(await lookAt(app).token());
  await app.session.execute('location.reload()');
  await app.waitForPage();
  await until(async () => (await lookAt(app).cardTexts()).length > 0, { what: 'the notes shown' });
  await sleep(3000);
  const loaded = webProcess(app);

  const rows = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const file = path.join(folder, `export-${round}.${round % 2 === 0 ? 'md' : 'json'}`);
    portal.stdin.write(`path ${file}\n`);
    await until(() => portalOutput.includes(`answer path ${file}`), { what: 'the portal answer' });
    await app.session.execute("document.activeElement?.blur()");
    await until(() => menusClosed(app), { what: 'the last menu closed' });
    await app.session.click(await app.session.find('header button[aria-label=menu]'));
    const item = await until(() => settledMenuItem(app, '导出笔记'), { what: 'the menu item' });
    const before = webProcess(app);
    let peak = before;
    let networkPeak = networkProcess(app);
    const start = performance.now();
    await app.session.click(item);
    const done = `已导出 ${NOTES} 条笔记`;
    for (;;) {
      const now = webProcess(app);
      if (now.rss > peak.rss) peak = now;
      const network = networkProcess(app);
      if (network.rss > networkPeak.rss) networkPeak = network;
      const text = await app.session.execute("return document.querySelector('.MuiSnackbarContent-message')?.textContent ?? ''");
      if (text === done) break;
      if (performance.now() - start > 120000) throw new Error(`no "${done}" after 2 minutes (${text})`);
      await sleep(20);
    }
    const ms = performance.now() - start;
    rows.push({ format: path.extname(file).slice(1), ms, size: statSync(file).size, before, peak, networkPeak });
    await sleep(6000); // the message fades before the next round
  }
  const mb = (kb) => fmt(kb / 1024);
  console.log(`export: ${NOTES} notes, ${ROUNDS} rounds in one window (time from the menu item to the file in place)`);
  console.log(`  web process after load: RSS ${mb(loaded.rss)} MB, PSS ${mb(loaded.pss)} MB, USS ${mb(loaded.uss)} MB`);
  for (const row of rows) {
    console.log(`  ${row.format.padEnd(4)} ${fmt(row.ms, 0).padStart(6)} ms  ${fmt(row.size / 1048576, 2)} MB file  ` +
      `web peak RSS ${mb(row.peak.rss)} MB (${row.peak.rss >= loaded.rss ? '+' : ''}${mb(row.peak.rss - loaded.rss)} over after-load), ` +
      `USS ${mb(row.peak.uss)} MB; network peak RSS ${mb(row.networkPeak.rss)} MB`);
  }
  const medianMs = median(rows.map((r) => r.ms));
  const worst = Math.max(...rows.map((r) => r.peak.rss - loaded.rss));
  console.log(`  median ${fmt(medianMs, 0)} ms; largest web-process growth ${mb(worst)} MB against a ${fmt(rows[0].size / 1048576, 2)} MB file`);
} finally {
  await app.stop();
  portal.stdin.end();
  await bus.stop();
  await removeTree(home);
  // Last: it throws when notesvc failed inside, after the rest is cleaned up.
  await service.close();
}
