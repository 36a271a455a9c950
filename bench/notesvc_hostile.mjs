// notesvc under hostile clients: for each attack a fresh notesvc on its own
// SQLite folder, a normal client asking for its profile (a new connection per
// request, one at a time, 20 ms apart) for the attack's duration, and the
// service's resident memory (VmRSS) sampled meanwhile. One row per attack,
// beside a run with no attack. What each attack does: docs/notesvc-hostile.md.
// Usage: node bench/notesvc_hostile.mjs [NOTESVC_BINARY]
// Env: QUORVI_NOTESVC (the binary, when no argument names one; default
// QUORVI_BENCH_BUILD/notesvc/notesvc, QUORVI_BENCH_BUILD defaulting to
// build-bench), QUORVI_BENCH_SECONDS (per attack, default 10),
// QUORVI_BENCH_ATTACKS (a comma-separated subset of the attack names).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// One request on a connection of its own ("Connection: close") to `service`
// ({ port, tls }); resolves with the status (0 when the connection failed or
// timed out), the body and the time from connecting to the last byte. Never
// rejects.
function request(service, options) {
  const { method = 'GET', target, headers = {}, body = '', localAddress, timeoutMs = 5000 } = options;
  return new Promise((resolve) => {
    const start = performance.now();
    const chunks = [];
    let done = false;
    const finish = (status, text) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ status, body: text, ms: performance.now() - start });
    };
    // An answer that came whole before a reset still counts.
    const settle = (failure) => {
      const text = Buffer.concat(chunks).toString('latin1');
      const status = /^HTTP\/1\.[01] (\d{3})/.exec(text);
      const split = text.indexOf('\r\n\r\n');
      if (status && split >= 0) finish(Number(status[1]), text.slice(split + 4));
      else finish(0, failure);
    };
    const peer = { host: '127.0.0.1', port: service.port, localAddress };
    const socket = service.tls ? tls.connect({ ...peer, rejectUnauthorized: false }) : net.connect(peer);
    const timer = setTimeout(() => finish(0, 'timed out'), timeoutMs);
    socket.setNoDelay(true);
    socket.on(service.tls ? 'secureConnect' : 'connect', () => {
      const lines = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1:${service.port}`, 'Connection: close'];
      for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
      if (method !== 'GET') lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
      socket.write(`${lines.join('\r\n')}\r\n\r\n${body}`);
    });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (e) => settle(e.code ?? String(e)));
    socket.on('close', () => settle(''));
  });
}

// The normal client, on a thread of its own so the attackers' sockets on the
// main thread do not delay its timings.
if (!isMainThread) {
  const { service, token, seconds } = workerData;
  const headers = { Authorization: `Bearer ${token}`, 'X-Auth-AppId': '24680' };
  const latencies = []; // of the answered requests alone
  let requests = 0;
  let failures = 0;
  const errors = {};
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    const reply = await request(service,
      { target: '/note/get-user-profile', headers, localAddress: '127.0.0.1' });
    let ok = reply.status === 200;
    if (ok) {
      try {
        ok = JSON.parse(reply.body).code === 0;
      } catch {
        ok = false;
      }
    }
    requests += 1;
    if (ok) {
      latencies.push(reply.ms);
    } else {
      failures += 1;
      const kind = reply.status === 0 ? reply.body || 'closed unanswered' : `HTTP ${reply.status}`;
      errors[kind] = (errors[kind] ?? 0) + 1;
    }
    await sleep(20);
  }
  parentPort.postMessage({ latencies, requests, failures, errors });
} else {
  await main();
}

async function main() {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const build = process.env.QUORVI_BENCH_BUILD ?? path.join(root, 'build-bench');
  const notesvc = process.argv[2] ?? process.env.QUORVI_NOTESVC ?? path.join(build, 'notesvc', 'notesvc');
  const seconds = Number(process.env.QUORVI_BENCH_SECONDS ?? 10);
  const password = 'bench password';

  // Every service this run starts, with its folder, so none outlives it,
  // however the run ends.
  const services = new Map();
  process.on('exit', () => {
    for (const [child, dir] of services) {
      child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    }
  });
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => process.exit(130));
  }

  function residentKiB(pid, field = 'VmRSS') {
    try {
      const match = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      return match ? Number(match[1]) : 0;
    } catch {
      return 0;
    }
  }

  // A fresh service on a folder of its own; over HTTPS with a throwaway
  // certificate when `https`.
  async function startService(https) {
    const dir = mkdtempSync(path.join(tmpdir(), 'notesvc-hostile-'));
    const db = path.join(dir, 'notes.db');
    writeFileSync(path.join(dir, 'password'), `${password}\n`);
    const args = ['serve', '--listen', '127.0.0.1:0', '--db', db, '--quiet'];
    if (https) {
      const cert = path.join(dir, 'cert.pem');
      const key = path.join(dir, 'key.pem');
      execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
        '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
      args.push('--cert', cert, '--key', key);
    }
    const child = spawn(notesvc, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    services.set(child, dir);
    const exited = new Promise((resolve) => {
      child.on('exit', resolve);
      child.on('error', resolve);
    });
    const stop = async () => {
      child.kill('SIGTERM');
      const ended = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
      if (!ended) {
        child.kill('SIGKILL');
        await exited;
      }
      services.delete(child);
      rmSync(dir, { recursive: true, force: true });
    };
    try {
      const port = await new Promise((resolve, reject) => {
        let text = '';
        child.stderr.on('data', (chunk) => {
          text += chunk;
          const match = /listening on port (\d+)/.exec(text);
          if (match) resolve(Number(match[1]));
        });
        child.on('error', reject);
        child.on('exit', () => reject(new Error(`notesvc ended: ${text}`)));
      });
      child.stderr.resume();
      return { dir, db, port, tls: Boolean(https), pid: child.pid, base: `http://127.0.0.1:${port}`, stop };
    } catch (e) {
      await stop();
      throw e;
    }
  }

  async function api(service, target, options = {}) {
    const reply = await request(service, { target, ...options });
    let envelope;
    try {
      envelope = JSON.parse(reply.body);
    } catch {
      envelope = undefined;
    }
    if (envelope?.code !== 0) throw new Error(`${target}: ${reply.status} ${reply.body}`);
    return envelope.data;
  }

  // A user made with add-user and signed in through a ticket approved from the
  // command line, as a client would be; returns the API headers.
  async function signIn(service, name) {
    execFileSync(notesvc, ['add-user', name, '--db', service.db,
      '--password-file', path.join(service.dir, 'password')]);
    const { ticket } = await api(service, '/note/get-login-qrcode');
    execFileSync(notesvc, ['approve', ticket, '--user', name, '--db', service.db]);
    const { token } = await api(service, '/note/check-login-ticket', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ticket }),
    });
    return { token, headers: { Authorization: `Bearer ${token}`, 'X-Auth-AppId': '24680' } };
  }

  // Each attack: an optional setup, then start() opens its connections and
  // returns stop(), which closes them all and returns a line of what it did.
  // Every loop checks `running` so nothing is reopened after stop().
  const attacks = [
    {
      name: 'none',
      label: 'none (baseline)',
      start: () => () => '',
    },
    {
      name: 'head_flood',
      label: 'head flood, 2 connections',
      start(service) {
        // A head that never ends: 4-byte header lines in 64 KiB writes, up to
        // 8 MiB a connection, then a new connection.
        const chunk = Buffer.from('a:\r\n'.repeat(16384));
        const limit = 8 * 1024 * 1024;
        let running = true;
        let sent = 0;
        let connections = 0;
        const sockets = new Set();
        const flood = () => {
          if (!running) return;
          connections += 1;
          const socket = net.connect({ host: '127.0.0.1', port: service.port, localAddress: '127.0.0.40' });
          sockets.add(socket);
          let written = 0;
          const pump = () => {
            while (running && written < limit) {
              written += chunk.length;
              sent += chunk.length;
              if (!socket.write(chunk)) return;
            }
            if (written >= limit) socket.end();
          };
          socket.on('connect', () => {
            socket.write(`GET /note/get-user-profile HTTP/1.1\r\nHost: 127.0.0.1:${service.port}\r\n`);
            pump();
          });
          socket.on('drain', pump);
          socket.on('data', () => {});
          socket.on('error', () => {});
          socket.on('close', () => {
            sockets.delete(socket);
            setTimeout(flood, 10);
          });
        };
        flood();
        flood();
        return () => {
          running = false;
          for (const socket of sockets) socket.destroy();
          return `${connections} connections, ${(sent / 1048576).toFixed(0)} MiB written`;
        };
      },
    },
    {
      name: 'idle_slots',
      label: 'idle slots, 32 addresses x 32',
      start(service) {
        let running = true;
        let opened = 0;
        const sockets = new Set();
        const hold = (address) => {
          if (!running) return;
          opened += 1;
          const socket = net.connect({ host: '127.0.0.1', port: service.port, localAddress: address });
          sockets.add(socket);
          socket.on('data', () => {});
          socket.on('error', () => {});
          // Reopened at once, but 10 ms later when the service refused it:
          // the same pressure without spinning the shared CPU.
          const born = performance.now();
          socket.on('close', () => {
            sockets.delete(socket);
            setTimeout(() => hold(address), performance.now() - born < 100 ? 10 : 0);
          });
        };
        for (let a = 2; a <= 33; a += 1) {
          for (let i = 0; i < 32; i += 1) hold(`127.0.0.${a}`);
        }
        return () => {
          running = false;
          const held = sockets.size;
          for (const socket of sockets) socket.destroy();
          return `${opened} connections opened, ${held} open at the end`;
        };
      },
    },
    {
      name: 'slow_readers',
      label: 'never-reading readers, 12',
      // Another account's 1,000 notes of 10,000 control characters: each is
      // ~60,000 bytes once JSON-escaped, so a whole page is ~60 MB.
      async setup(service) {
        const { headers } = await signIn(service, 'mallory');
        const content = '\u0001'.repeat(10000);
        const body = JSON.stringify({ content });
        let created = 0;
        let refused = '';
        const writer = async (count) => {
          for (let i = 0; i < count; i += 1) {
            const reply = await fetch(`${service.base}/note/create-note`, {
              method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body,
            });
            const text = await reply.text();
            let code;
            try {
              code = JSON.parse(text).code;
            } catch {
              code = undefined;
            }
            if (code === 0) created += 1;
            else refused = `HTTP ${reply.status}, code ${code}`;
          }
        };
        await Promise.all(Array.from({ length: 4 }, () => writer(250)));
        return { headers, created, refused };
      },
      start(service, { headers, created, refused }) {
        let running = true;
        let opened = 0;
        const sockets = new Set();
        const head = `GET /note/get-note-list HTTP/1.1\r\nHost: 127.0.0.1:${service.port}\r\n` +
          `Authorization: ${headers.Authorization}\r\nX-Auth-AppId: ${headers['X-Auth-AppId']}\r\n\r\n`;
        const reader = () => {
          if (!running) return;
          opened += 1;
          const socket = net.connect({ host: '127.0.0.1', port: service.port, localAddress: '127.0.0.50' });
          sockets.add(socket);
          socket.on('connect', () => {
            // 16 pipelined requests, and not a byte read back: more than the
            // socket buffers take, even if each page is capped at 1 MiB.
            socket.pause();
            socket.write(head.repeat(16));
          });
          socket.on('error', () => {});
          socket.on('close', () => {
            sockets.delete(socket);
            setTimeout(reader, 10);
          });
        };
        for (let i = 0; i < 12; i += 1) reader();
        return () => {
          running = false;
          for (const socket of sockets) socket.destroy();
          return `${created} notes${refused ? ` (others refused: ${refused})` : ''}, ${opened} connections`;
        };
      },
    },
    {
      name: 'wrong_passwords',
      label: 'wrong passwords, 100 addresses',
      start(service) {
        // Each address holds a ticket of its own (a new one once the service
        // forgets it) and posts wrong passwords for made-up names to its
        // approval page, one at a time.
        let running = true;
        const statuses = {};
        const count = (status) => { statuses[status] = (statuses[status] ?? 0) + 1; };
        const loops = [];
        let serial = 0;
        const attacker = async (address) => {
          let ticket = '';
          while (running) {
            if (!ticket) {
              const reply = await request(service,
                { target: '/note/get-login-qrcode', localAddress: address });
              try {
                ticket = JSON.parse(reply.body).data?.ticket ?? '';
              } catch {
                ticket = '';
              }
              if (!ticket) {
                count(`ticket ${reply.status}`);
                await sleep(100);
                continue;
              }
            }
            serial += 1;
            const form = new URLSearchParams({ ticket, name: `guess${serial}`, password: `wrong ${serial}` });
            const reply = await request(service, {
              method: 'POST', target: '/login/approve', localAddress: address, body: form.toString(),
              headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
            });
            count(reply.status);
            if (reply.status === 404) ticket = '';
            if (reply.status === 0) await sleep(10);
          }
        };
        for (let i = 1; i <= 100; i += 1) loops.push(attacker(`127.0.1.${i}`));
        return async () => {
          running = false;
          await Promise.all(loops);
          return Object.entries(statuses).map(([s, n]) => `${n}x ${s}`).join(', ');
        };
      },
    },
    {
      name: 'qr_codes',
      label: 'QR codes, 4 addresses x 8',
      start(service) {
        // Each loop asks for a ticket, then for its QR code.
        let running = true;
        let tickets = 0;
        let images = 0;
        let refused = 0;
        const loops = [];
        const attacker = async (address) => {
          while (running) {
            const reply = await request(service, { target: '/note/get-login-qrcode', localAddress: address });
            let ticket = '';
            try {
              ticket = JSON.parse(reply.body).data?.ticket ?? '';
            } catch {
              ticket = '';
            }
            if (!ticket) {
              refused += 1;
              if (reply.status === 0) await sleep(10);
              continue;
            }
            tickets += 1;
            const image = await request(service, {
              target: `/login/qrcode.svg?ticket=${ticket}`, localAddress: address,
            });
            if (image.status === 200) images += 1;
            else refused += 1;
          }
        };
        for (let a = 1; a <= 4; a += 1) {
          for (let i = 0; i < 8; i += 1) loops.push(attacker(`127.0.2.${a}`));
        }
        return async () => {
          running = false;
          await Promise.all(loops);
          return `${tickets} tickets, ${images} QR codes, ${refused} refused`;
        };
      },
    },
    {
      name: 'none_tls',
      label: 'none, HTTPS (baseline of the next)',
      https: true,
      start: () => () => '',
    },
    {
      name: 'slow_tls',
      label: 'slow TLS handshakes, 10 addresses x 30',
      https: true,
      start(service) {
        // A ClientHello's record header, then one byte a second of a hello
        // that never ends; reopened when the service closes it.
        let running = true;
        let opened = 0;
        const sockets = new Set();
        const drip = (address) => {
          if (!running) return;
          opened += 1;
          const socket = net.connect({ host: '127.0.0.1', port: service.port, localAddress: address });
          sockets.add(socket);
          let timer;
          socket.on('connect', () => {
            socket.write(Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01]));
            timer = setInterval(() => socket.write(Buffer.from([0x00])), 1000);
          });
          socket.on('data', () => {});
          socket.on('error', () => {});
          const born = performance.now();
          socket.on('close', () => {
            clearInterval(timer);
            sockets.delete(socket);
            setTimeout(() => drip(address), performance.now() - born < 100 ? 10 : 0);
          });
        };
        for (let a = 1; a <= 10; a += 1) {
          for (let i = 0; i < 30; i += 1) drip(`127.0.3.${a}`);
        }
        return () => {
          running = false;
          const held = sockets.size;
          for (const socket of sockets) socket.destroy();
          return `${opened} connections opened, ${held} open at the end; the normal client on HTTPS`;
        };
      },
    },
  ];

  const wanted = process.env.QUORVI_BENCH_ATTACKS?.split(',').map((s) => s.trim()).filter(Boolean);
  const chosen = wanted ? attacks.filter((a) => wanted.includes(a.name)) : attacks;
  if (wanted && chosen.length !== wanted.length) {
    throw new Error(`QUORVI_BENCH_ATTACKS takes ${attacks.map((a) => a.name).join(', ')}`);
  }

  const percentile = (sorted, p) =>
    (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN);
  const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

  console.log(`notesvc_hostile: ${notesvc}, ${seconds} s per attack, load average ${load()} at the start`);
  const rows = [];
  for (const attack of chosen) {
    const service = await startService(attack.https);
    try {
      const { token } = await signIn(service, 'alice');
      const prepared = attack.setup ? await attack.setup(service) : undefined;
      const rssStart = residentKiB(service.pid);
      // The peak from here on: clear_refs 5 resets VmHWM to the current RSS.
      try {
        writeFileSync(`/proc/${service.pid}/clear_refs`, '5');
      } catch {
        // Not ours to reset: the sampled peak below still holds.
      }
      let sampledPeak = rssStart;
      const sampler = setInterval(() => {
        sampledPeak = Math.max(sampledPeak, residentKiB(service.pid));
      }, 100);
      const stop = attack.start(service, prepared);
      let probe;
      let rssEnd;
      let peak;
      let done;
      try {
        // A second for the attack to take hold, then the normal client.
        await sleep(1000);
        probe = await new Promise((resolve, reject) => {
          const client = { service: { port: service.port, tls: service.tls }, token, seconds };
          const worker = new Worker(fileURLToPath(import.meta.url), { workerData: client });
          worker.once('message', resolve);
          worker.once('error', reject);
        });
        rssEnd = residentKiB(service.pid);
        peak = Math.max(sampledPeak, rssEnd, residentKiB(service.pid, 'VmHWM'));
      } finally {
        clearInterval(sampler);
        done = await stop();
      }
      const sorted = [...probe.latencies].sort((a, b) => a - b);
      const errors = Object.entries(probe.errors).map(([e, n]) => `${n}x ${e}`).join(', ');
      rows.push({
        attack: attack.label,
        p50: percentile(sorted, 50),
        p99: percentile(sorted, 99),
        failures: probe.failures,
        requests: probe.requests,
        peakMB: peak / 1024,
        endMB: rssEnd / 1024,
        startMB: rssStart / 1024,
        note: [done, errors && `normal client: ${errors}`].filter(Boolean).join('; '),
      });
      console.log(`  ${attack.name} done, load average ${load()}`);
    } finally {
      await service.stop();
    }
  }

  console.log();
  console.log('| attack | normal p50 ms | p99 ms | failures/requests | RSS peak MB | RSS end MB ' +
    '| RSS before MB | what the attack did |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---|');
  for (const r of rows) {
    const ms = (v) => (Number.isNaN(v) ? '-' : v.toFixed(1));
    console.log(`| ${r.attack} | ${ms(r.p50)} | ${ms(r.p99)} | ${r.failures}/${r.requests} | ` +
      `${r.peakMB.toFixed(1)} | ${r.endMB.toFixed(1)} | ${r.startMB.toFixed(1)} | ${r.note} |`);
  }
  console.log(`load average ${load()} at the end`);
}
