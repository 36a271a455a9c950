// Quorvi beside the browser a user would pick instead: Debian's Chromium
// showing the same page in an app window (`chromium --app=…`, 420 × 720,
// the built page served from loopback by this script), and the WebKit floor
// with its defaults. Total PSS of all of a program's processes 15 s after
// its start; the three take turns, one at a time, median of the rounds.
// PSS splits shared pages among every process that maps them, so nothing of
// either program may be running meanwhile: the benchmark refuses to start
// while one is, and ends each process of its own by its id.
// Goals: Quorvi ≤ 0.5 × Chromium, ≤ 0.6 × the floor with WebKit's defaults.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { buildDir, fmt, median, memoryOf, programs, Run } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_MEMORY_ROUNDS ?? 5);
const SETTLE_MS = 15000;
const pageDir = path.join(buildDir, 'page');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ico': 'image/x-icon', '.json': 'application/json' };

// The built page from loopback, on a port the system picks.
function servePage() {
  const server = createServer((request, response) => {
    const wanted = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    let file = path.normalize(path.join(pageDir, wanted === '/' ? 'index.html' : wanted));
    if (!file.startsWith(pageDir)) file = path.join(pageDir, 'index.html');
    let body;
    try {
      body = readFileSync(file);
    } catch {
      body = readFileSync(path.join(pageDir, 'index.html'));
      file = 'index.html';
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const commandOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
};
const pids = () => readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);

// Processes of either program that this script did not start.
function strays(own) {
  return pids().filter((pid) => !own.has(pid)).filter((pid) => {
    const exe = commandOf(pid)[0] ?? '';
    return /(^|\/)(chromium|chrome)$/.test(exe) || exe.endsWith('/chromium/chromium') ||
      /WebKit(Web|Network)Process/.test(exe) || /(^|\/)quorvi(-bench|-bench-floor)?$/.test(exe);
  });
}

async function chromiumOnce(url) {
  const profile = mkdtempSync(path.join(tmpdir(), 'quorvi-bench-chromium-'));
  const args = [`--app=${url}`, '--window-size=420,720', `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--password-store=basic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // Chromium refuses root otherwise
  const child = spawn('chromium', args, { detached: true, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // Every process of this instance names its profile folder, wherever the
  // browser put it in the process tree or in which process group.
  const ours = () => pids().filter((pid) => commandOf(pid).some((arg) => arg.includes(profile)));
  try {
    await sleep(SETTLE_MS);
    const processes = ours().flatMap((pid) => memoryOf(pid).filter((p) => p.pid === pid));
    return { pss: processes.reduce((s, p) => s + p.pss, 0), count: processes.length };
  } finally {
    for (const pid of ours()) try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    await Promise.race([exited, sleep(5000)]);
    for (let i = 0; i < 20 && ours().length > 0; i += 1) await sleep(250);
    for (const pid of ours()) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(300);
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

async function webkitOnce(binary, env = {}) {
  const run = Run.start(binary, { env });
  try {
    await sleep(SETTLE_MS);
    const processes = memoryOf(run.child.pid);
    return { pss: processes.reduce((s, p) => s + p.pss, 0), count: processes.length };
  } finally {
    await run.stop();
  }
}

// QUORVI_BENCH_ALLOW_OTHERS=1 measures anyway (on a machine shared with
// other work), and says so: such figures are not the benchmark's.
const allowOthers = process.env.QUORVI_BENCH_ALLOW_OTHERS === '1';
const found = strays(new Set([process.pid]));
if (found.length > 0) {
  const text = `other instances are running (${found.join(' ')}); their shared pages distort PSS`;
  if (!allowOthers) {
    console.error(`browser_memory: ${text}`);
    process.exit(1);
  }
  console.log(`  WARNING: ${text}`);
}

const server = await servePage();
const url = `http://127.0.0.1:${server.address().port}/`;
const sides = {
  'floor, WebKit defaults': () => webkitOnce(programs.floor),
  quorvi: () => webkitOnce(programs.quorvi, JSON.parse(process.env.QUORVI_BENCH_QUORVI_ENV ?? '{}')),
  chromium: () => chromiumOnce(url),
};
const results = Object.fromEntries(Object.keys(sides).map((name) => [name, []]));
console.log(`browser_memory: total PSS ${SETTLE_MS / 1000} s after start, median of ${rounds}, one program at a time`);
try {
  for (let i = 0; i < rounds; i += 1) {
    for (const [name, measure] of Object.entries(sides)) {
      const result = await measure();
      const left = strays(new Set([process.pid]));
      if (left.length > 0 && !allowOthers) throw new Error(`after ${name}: processes left or started meanwhile: ${left.join(' ')}`);
      results[name].push(result);
    }
  }
} finally {
  server.close();
}
const mb = (kb) => fmt(kb / 1024);
const total = (name) => median(results[name].map((r) => r.pss));
for (const name of Object.keys(sides)) {
  console.log(`  ${name.padEnd(24)} ${mb(total(name))} MB over ${results[name][0].count} processes` +
    ` (runs ${results[name].map((r) => mb(r.pss)).join(' ')})`);
}
const toBrowser = total('quorvi') / total('chromium');
const toFloor = total('quorvi') / total('floor, WebKit defaults');
console.log(`  quorvi / chromium ${fmt(toBrowser, 3)} (goal <= 0.5) ${toBrowser <= 0.5 ? 'met' : 'MISSED'}`);
console.log(`  quorvi / floor ${fmt(toFloor, 3)} (goal <= 0.6) ${toFloor <= 0.6 ? 'met' : 'MISSED'}`);
