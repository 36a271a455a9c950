// Find across every note, with 10,000 notes in the page's local copy:
// quorvi-bench (the shipped host, page scripts at document start) against
// the real notesvc, with a timing forwarder of our own on the build's
// service address in front of it. The account is made through notesvc's
// API; the window signs in as a user does (the login code approved with
// `notesvc approve --latest`) and fills its copy by itself, which times the
// fill and, at the forwarder, each page. pages/find_copy.js then types
// queries into the find field a key at a time (input event → frame with
// the matches painted) and watches for long tasks. Then launches of the
// filled profile: with every list page held at the forwarder, first render
// → first cards painted (pages/copy_launch.js), which can only come from
// the copy; with older pages held (the list's newest page answered, no
// fill), the web process's memory 3 s after the cards, against the same
// profile with its IndexedDB removed (an empty copy, as before the copy).
// Figures only, no floor; goals in docs/PERFORMANCE.md. Binaries: the bench
// build's (QUORVI_BENCH_BUILD), notesvc from it or NOTESVC_BINARY.
import { spawn } from 'node:child_process';
import { cpSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { buildDir, fmt, median, memoryOf, newHome, programs, Run } from './lib/webview.mjs';

process.env.NOTESVC_BINARY ??= path.join(buildDir, 'notesvc/notesvc');
process.env.QUORVI_SERVICE_URL ??= /QUORVI_SERVICE_URL:\w+=(.*)/.exec(readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8'))[1];
const { NoteService, appId, serviceUrl } = await import('../tests/e2e/lib/notesvc.mjs');
const { freePort } = await import('../tests/e2e/lib/quorvi.mjs');

const NOTES = Number(process.env.QUORVI_BENCH_FIND_NOTES ?? 10000);
const PAIRS = Number(process.env.QUORVI_BENCH_PAIRS ?? 3);
const LAUNCHES = Number(process.env.QUORVI_BENCH_ROUNDS ?? 5);

// Notes of a person's kind: a sentence or two, Chinese and English words,
// now and then a #tag.
const PHRASES = ['quiet morning walk', 'book club on Thursday', 'train ride home', 'grocery list', '读书笔记',
  '春天的第一场雨', '散步时想到的', '周会要点', '咖啡店里写的', 'an idea for the garden', '给妈妈打电话', 'reading list'];
function contentOf(n) {
  const a = PHRASES[n % PHRASES.length];
  const b = PHRASES[(n * 7 + 3) % PHRASES.length];
  const tags = `${n % 10 === 0 ? ' #读书' : ''}${n % 7 === 0 ? ' #春天' : ''}${n % 13 === 0 ? ' #book' : ''}`;
  return `第 ${n} 条：${a}，然后 ${b}。Something to remember from day ${n % 365}.${tags}`;
}

// The forwarder: times every request to its answer's end; `hold(url)`
// decides which answers never come (their connections are cut on reset).
class TimingForwarder {
  static async start(listen, target) {
    const f = new TimingForwarder();
    f.target = new URL(target);
    f.timings = [];
    f.held = [];
    f.hold = () => false;
    f.server = createServer((req, res) => f.forward(req, res));
    await new Promise((resolve) => f.server.listen(Number(listen.port), listen.hostname, resolve));
    return f;
  }

  forward(req, res) {
    const start = performance.now();
    if (this.hold(req.url)) {
      this.held.push(req.socket);
      return;
    }
    const upstream = httpRequest({ host: this.target.hostname, port: this.target.port, method: req.method, path: req.url,
      headers: req.headers }, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => {
        this.timings.push({ url: req.url, start, ms: performance.now() - start });
        res.writeHead(answer.statusCode, answer.headers);
        res.end(Buffer.concat(chunks));
      });
    });
    upstream.on('error', () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  }

  reset(hold = () => false) {
    this.held.forEach((socket) => socket.destroy());
    this.held = [];
    this.hold = hold;
  }

  async close() {
    this.reset();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

async function call(base, method, pathname, { token, body } = {}) {
  const headers = { 'X-Auth-AppId': appId };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(new URL(pathname, base), { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return response.json();
}

function notesvc(args) {
  return new Promise((resolve) => {
    const child = spawn(process.env.NOTESVC_BINARY, args, { stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
  });
}

// Approves the login code the window shows, once it has asked for one.
async function approveWindow(service) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if ((await notesvc(['approve', '--latest', '--user', 'bench', '--db', service.db])) === 0) return;
    await sleep(200);
  }
  throw new Error('the window showed no login code to approve');
}

const isList = (url) => url.startsWith('/note/get-note-list');
const isOlderPage = (url) => isList(url) && !url.includes('lastId=0');
const webOf = (processes) => processes.filter((p) => p.name.startsWith('WebKitWebProces'));
const sum = (list, key) => list.reduce((s, p) => s + p[key], 0);

// The folder of the profile's IndexedDB databases.
function indexedDbDir(home) {
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (!statSync(full).isDirectory()) continue;
      if (name.toLowerCase() === 'indexeddb') return full;
      const found = walk(full);
      if (found) return found;
    }
    return null;
  };
  return walk(home);
}

const direct = `http://127.0.0.1:${await freePort()}`;
const service = await NoteService.start({ listen: direct, args: ['--public-url', serviceUrl.origin] });
const forwarder = await TimingForwarder.start(serviceUrl, direct);
const homes = [];
try {
  await service.addUser('bench', 'Bench');
  const qrcode = await call(direct, 'GET', '/note/get-login-qrcode');
  await service.approve(qrcode.data.qrcode_url, 'bench');
  const { token } = (await call(direct, 'POST', '/note/check-login-ticket', { body: { ticket: qrcode.data.ticket } })).data;
  const made = performance.now();
  let next = 1;
  await Promise.all([...Array(8)].map(async () => {
    while (next <= NOTES) {
      const answer = await call(direct, 'POST', '/note/create-note', { token, body: { content: contentOf(next++) } });
      if (answer.code !== 0) throw new Error(JSON.stringify(answer));
    }
  }));
  const madeMs = performance.now() - made;

  // The fill, then typing, in a fresh profile.
  const home = newHome();
  homes.push(home);
  const run = Run.start(programs.quorvi, { home, script: 'find_copy.js' });
  let fill;
  let typed;
  try {
    await approveWindow(service);
    const complete = await run.waitFor('copy-complete', 300000);
    // From the first list request (the window signed in) to the copy
    // found complete (looked for every 250 ms) and to the last page's answer.
    const pages = forwarder.timings.filter((t) => isList(t.url));
    const from = Math.min(...pages.map((t) => t.start));
    fill = { notes: complete.notes, readAllMs: complete.readAllMs, pages, ms: performance.now() - from,
      lastPageMs: Math.max(...pages.map((t) => t.start + t.ms)) - from };
    typed = await run.waitFor('find-typed', 300000);
  } finally {
    await run.stop();
  }

  // Per page straight from notesvc, no window and no forwarder: the
  // account paged through with lastId, three times.
  const directPages = [];
  for (let pass = 0; pass < 3; pass += 1) {
    for (let lastId = 0; ;) {
      const start = performance.now();
      const answer = await call(direct, 'GET', `/note/get-note-list?lastId=${lastId}`, { token });
      directPages.push(performance.now() - start);
      if (answer.data.length === 0) break;
      lastId = Math.min(...answer.data.map((n) => n.id));
    }
  }

  // Launch → cards from the copy: no list page is answered.
  const launches = [];
  for (let i = 0; i < LAUNCHES; i += 1) {
    forwarder.reset(isList);
    const launch = Run.start(programs.quorvi, { home, script: 'copy_launch.js' });
    try {
      const render = await launch.waitFor('first-render');
      const cards = await launch.waitFor('first-cards');
      launches.push({ inDocument: cards.t - render.t, painted: cards.painted - render.t, cards: cards.cards,
        signedIn: cards.signedIn === null ? null : cards.signedIn - render.t });
    } finally {
      await launch.stop();
    }
  }

  // Memory: the filled copy against none, older pages held for both.
  const empty = newHome();
  homes.push(empty);
  cpSync(home, empty, { recursive: true });
  const idb = indexedDbDir(empty);
  if (idb === null) throw new Error(`no IndexedDB folder in the profile ${empty}`);
  rmSync(idb, { recursive: true, force: true });
  console.error(`find: the empty copy's profile has no ${path.relative(empty, idb)}`);
  const memory = { full: [], empty: [] };
  const launchedWith = { full: [], empty: [] };
  const measure = async (which) => {
    forwarder.reset(isOlderPage);
    const m = Run.start(programs.quorvi, { home: which === 'full' ? home : empty, script: 'copy_launch.js' });
    try {
      const render = await m.waitFor('first-render');
      const cards = await m.waitFor('first-cards');
      launchedWith[which].push(cards.painted - render.t);
      await sleep(3000);
      const web = webOf(memoryOf(m.child.pid));
      memory[which].push({ pss: sum(web, 'pss'), rss: sum(web, 'rss') });
    } finally {
      await m.stop();
    }
  };
  for (let i = 0; i < PAIRS; i += 1) {
    for (const which of i % 2 === 0 ? ['full', 'empty'] : ['empty', 'full']) await measure(which);
  }
  forwarder.reset();

  // The figures.
  const keys = typed.keys;
  const painted = keys.map((k) => k.paintedMs);
  const worstKey = keys.reduce((a, b) => (b.paintedMs > a.paintedMs ? b : a));
  const met = (ok) => (ok ? 'met' : 'MISSED');
  const olderPages = fill.pages.filter((t) => isOlderPage(t.url)).map((t) => t.ms);
  const listPages = fill.pages.map((t) => t.ms);
  const mb = (kb) => fmt(kb / 1024);
  const memMedian = (which, key) => median(memory[which].map((r) => r[key]));
  const pssDelta = memMedian('full', 'pss') - memMedian('empty', 'pss');
  const launchPainted = median(launches.map((l) => l.painted));
  const blocks = [...typed.longTasks, ...typed.blocks];

  console.log(`find: ${NOTES} notes, real notesvc (SQLite) behind a timing forwarder, quorvi-bench (${buildDir})`);
  console.log(`  notes made through the API (8 at a time): ${fmt(madeMs / 1000)} s`);
  console.log(`  fill, first list request → copy complete: ${fmt(fill.ms, 0)} ms (→ last page answered ${fmt(fill.lastPageMs, 0)} ms)`);
  console.log(`    ${fill.notes} notes in the copy; ${listPages.length} list requests, ${olderPages.length} older pages`);
  console.log(`    notesvc per page, at the forwarder: median ${fmt(median(listPages))} ms, worst ${fmt(Math.max(...listPages))} ms`);
  console.log(`    notesvc per page, asked directly (3 passes of ${directPages.length / 3}): median ${fmt(median(directPages))} ms, ` +
    `worst ${fmt(Math.max(...directPages))} ms`);
  console.log(`  keystroke → matches painted, ${keys.length} keys (${typed.keys.filter((k) => k.round === 0).length} a round, 3 rounds):`);
  console.log(`    median ${fmt(median(painted))} ms (goal <= 16) ${met(median(painted) <= 16)}; ` +
    `worst ${fmt(worstKey.paintedMs)} ms on "${worstKey.text}" in round ${worstKey.round + 1} (goal <= 50) ${met(worstKey.paintedMs <= 50)}`);
  console.log(`    the measure alone (frames after no input): median ${fmt(median(typed.idle))} ms, worst ${fmt(Math.max(...typed.idle))} ms`);
  console.log(`    rendered (first frame after the key): median ${fmt(median(keys.map((k) => k.renderedMs)))} ms, ` +
    `worst ${fmt(Math.max(...keys.map((k) => k.renderedMs)))} ms`);
  const first = keys.filter((k) => k.round === 0 && k.text.length === 1).map((k) => `"${k.text}" ${fmt(k.paintedMs)} ms`);
  console.log(`    first key of each query, round 1: ${first.join(', ')}`);
  console.log(`    long tasks while typing: ${typed.longTaskObserved ? `PerformanceObserver 'longtask' ${typed.longTasks.length}` :
    "'longtask' not supported by this WebKitGTK"}; 10 ms timer probe: ${typed.blocks.length} blocks over 50 ms` +
    `${typed.blocks.length ? ` (longest ${fmt(Math.max(...typed.blocks))} ms)` : ''} ${met(blocks.length === 0)}`);
  const counts = keys.filter((k) => k.round === 0).map((k) => `"${k.text}" ${k.count}`);
  console.log(`    matches: ${counts.filter((c, n) => n % 6 === 0 || n === counts.length - 1).join(', ')}; ` +
    `cards in the document: ${Math.min(...keys.map((k) => k.cards))} to ${Math.max(...keys.map((k) => k.cards))}`);
  console.log(`    the whole copy read in the page (IndexedDB getAll, once filled): ${fmt(fill.readAllMs)} ms`);
  console.log(`  launch, first render → first cards from the copy (${LAUNCHES} launches, list held): ` +
    `in the document ${fmt(median(launches.map((l) => l.inDocument)))} ms, painted ${fmt(launchPainted)} ms ` +
    `(worst ${fmt(Math.max(...launches.map((l) => l.painted)))} ms; goal <= one frame, 16.7 ms) ${met(launchPainted <= 16.7)}`);
  console.log(`    composer shown (signed in) ${fmt(median(launches.map((l) => l.signedIn)))} ms after the first render; ` +
    `for comparison, first cards painted with the newest page answered: ${NOTES} copied ` +
    `${fmt(median(launchedWith.full))} ms, empty copy ${fmt(median(launchedWith.empty))} ms`);
  console.log(`  web process 3 s after the cards, median of ${PAIRS}: ${NOTES} copied PSS ${mb(memMedian('full', 'pss'))} MB ` +
    `RSS ${mb(memMedian('full', 'rss'))} MB; empty copy PSS ${mb(memMedian('empty', 'pss'))} MB RSS ${mb(memMedian('empty', 'rss'))} MB`);
  console.log(`    difference PSS ${pssDelta >= 0 ? '+' : ''}${mb(pssDelta)} MB, RSS ` +
    `${mb(memMedian('full', 'rss') - memMedian('empty', 'rss'))} MB (goal <= +30 MB) ${met(pssDelta <= 30 * 1024)}`);
} finally {
  await forwarder.close();
  await service.close();
  homes.forEach((home) => rmSync(home, { recursive: true, force: true }));
}
