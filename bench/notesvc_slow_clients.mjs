// notesvc with and without 200 slow clients: wrk's well-behaved clients list
// one user's notes over keep-alive connections for a while, first alone, then
// while 200 other connections (from other loopback addresses, so the
// per-address cap does not touch wrk's) drip a request head, drip a body or sit
// idle, reconnecting whenever the service closes them. Reports requests per
// second and the 99th percentile latency of each run. Figures:
// docs/notesvc-load.md. Env: QUORVI_BENCH_BUILD (build folder),
// QUORVI_BENCH_SECONDS (per run, default 10), QUORVI_BENCH_CONNECTIONS (wrk's,
// default 16).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.QUORVI_BENCH_BUILD ?? path.join(root, 'build-bench');
const notesvc = path.join(build, 'notesvc', 'notesvc');
const seconds = Number(process.env.QUORVI_BENCH_SECONDS ?? 10);
const connections = Number(process.env.QUORVI_BENCH_CONNECTIONS ?? 16);
const slowCount = 200;
const password = 'bench password';

const dir = mkdtempSync(path.join(tmpdir(), 'notesvc-slow-'));
const db = path.join(dir, 'notes.db');
writeFileSync(path.join(dir, 'password'), `${password}\n`);
execFileSync(notesvc, ['add-user', 'alice', '--db', db, '--password-file', path.join(dir, 'password')]);

const service = spawn(notesvc, ['serve', '--listen', '127.0.0.1:0', '--db', db, '--quiet'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
const port = await new Promise((resolve, reject) => {
  let text = '';
  service.stderr.on('data', (chunk) => {
    text += chunk;
    const match = /listening on port (\d+)/.exec(text);
    if (match) resolve(Number(match[1]));
  });
  service.on('exit', () => reject(new Error(`notesvc ended: ${text}`)));
});
const base = `http://127.0.0.1:${port}`;

async function api(route, init = {}) {
  const reply = await fetch(base + route, init);
  const body = await reply.json();
  if (body.code !== 0) throw new Error(`${route}: ${JSON.stringify(body)}`);
  return body.data;
}

const { ticket } = await api('/note/get-login-qrcode');
execFileSync(notesvc, ['approve', ticket, '--user', 'alice', '--db', db]);
const { token } = await api('/note/check-login-ticket', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ticket }),
});
const auth = { Authorization: `Bearer ${token}`, 'X-Auth-AppId': '24680' };
for (let i = 0; i < 20; i += 1) {
  await api('/note/create-note', {
    method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ content: `note ${i}` }),
  });
}

// wrk's summary: requests per second and the 99th percentile in ms.
function wrk() {
  return new Promise((resolve, reject) => {
    const args = ['-t2', `-c${connections}`, `-d${seconds}s`, '--latency'];
    for (const [name, value] of Object.entries(auth)) args.push('-H', `${name}: ${value}`);
    args.push(`${base}/note/get-note-list`);
    const child = spawn('wrk', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => {
      const rate = /Requests\/sec:\s+([\d.]+)/.exec(out);
      const p99 = /99%\s+([\d.]+)(us|ms|s)/.exec(out);
      const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(out);
      if (code !== 0 || !rate || !p99) return reject(new Error(`wrk failed:\n${out}`));
      const unit = { us: 0.001, ms: 1, s: 1000 }[p99[2]];
      resolve({ rate: Number(rate[1]), p99: Number(p99[1]) * unit, errors: errors ? errors[0] : '' });
    });
  });
}

// One slow client: kinds 0, 1, 2 drip a head, drip a body, sit idle.
let stopping = false;
let reconnects = 0;
function slowClient(index) {
  const kind = index % 3;
  const socket = net.connect({ host: '127.0.0.1', port, localAddress: `127.0.0.${10 + Math.floor(index / 20)}` });
  let timer;
  socket.on('connect', () => {
    if (kind === 0) socket.write('GET /note/get-note-list HTTP/1.1\r\n');
    if (kind === 1) {
      socket.write(`POST /note/create-note HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
        'Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"content":"');
    }
    if (kind !== 2) timer = setInterval(() => socket.write('x'), 2000);
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    clearInterval(timer);
    if (!stopping) {
      reconnects += 1;
      slowClient(index);
    }
  });
  return socket;
}

const results = [];
results.push({ name: 'well-behaved clients alone', ...(await wrk()) });
const slow = Array.from({ length: slowCount }, (_, i) => slowClient(i));
await new Promise((resolve) => { setTimeout(resolve, 1000); });
results.push({ name: `with ${slowCount} slow clients`, ...(await wrk()) });
stopping = true;
for (const socket of slow) socket.destroy();
service.kill('SIGTERM');
rmSync(dir, { recursive: true, force: true });

console.log(`notesvc_slow_clients: ${connections} wrk connections listing 20 notes, ${seconds} s per run`);
for (const r of results) {
  console.log(`  ${r.name.padEnd(28)} ${r.rate.toFixed(0).padStart(6)} requests/s, ` +
    `p99 ${r.p99.toFixed(1)} ms${r.errors ? ` (${r.errors})` : ''}`);
}
console.log(`  slow connections the service closed and the benchmark reopened: ${reconnects}`);
