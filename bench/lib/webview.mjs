// Launches a bench web-view program (quorvi-bench or the floor) in a fresh
// profile, collects its "bench {...}" lines, and measures its processes.
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

export const buildDir = process.env.QUORVI_BENCH_BUILD ?? fileURLToPath(new URL('../../build-bench', import.meta.url));
export const programs = {
  quorvi: path.join(buildDir, 'bench/quorvi-bench'),
  floor: path.join(buildDir, 'bench/quorvi-bench-floor'),
};

export class Run {
  // `env` adds to the environment; `script` names a file in bench/pages.
  static start(binary, { args = [], env = {}, script } = {}) {
    const run = new Run();
    run.home = mkdtempSync(path.join(tmpdir(), 'quorvi-bench-'));
    run.records = [];
    run.waiters = [];
    run.output = '';
    run.started = process.hrtime.bigint();
    // The program's standard output (the host's log lines) goes to a file, as
    // it would to a log file: the runner does not wake up for every line
    // while it measures. Bench records come on standard error.
    const log = openSync(path.join(run.home, 'stdout.log'), 'w');
    run.child = spawn(binary, args, {
      detached: true, // its own process group, WebKit's helpers included
      stdio: ['ignore', log, 'pipe'],
      env: {
        ...process.env,
        HOME: run.home,
        XDG_DATA_HOME: path.join(run.home, 'data'),
        XDG_CACHE_HOME: path.join(run.home, 'cache'),
        XDG_CONFIG_HOME: path.join(run.home, 'config'),
        ...(script ? { QUORVI_BENCH_SCRIPT: script } : {}),
        ...env,
      },
    });
    closeSync(log);
    run.exited = new Promise((resolve) => run.child.on('exit', resolve));
    let pending = '';
    run.child.stderr.setEncoding('utf8').on('data', (chunk) => {
      const at = process.hrtime.bigint();
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        if (!line.startsWith('bench ')) {
          run.output += line + '\n';
          continue;
        }
        const record = JSON.parse(line.slice(6));
        record.receivedMs = Number(at - run.started) / 1e6;
        run.records.push(record);
        run.waiters = run.waiters.filter((w) => !(w.test(record) && (w.resolve(record), true)));
      }
    });
    return run;
  }

  waitFor(event, timeoutMs = 60000) {
    const test = (record) => record.event === event || record.event === 'error';
    const found = this.records.find(test);
    const check = (record) => {
      if (record.event === 'error') throw new Error(`page reported: ${record.text}`);
      return record;
    };
    if (found) return Promise.resolve(check(found));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${event}" within ${timeoutMs} ms; stderr:\n${this.output}`)), timeoutMs);
      this.waiters.push({ test, resolve: (record) => { clearTimeout(timer); try { resolve(check(record)); } catch (e) { reject(e); } } });
    });
  }

  async stop() {
    try { process.kill(-this.child.pid, 'SIGTERM'); } catch { /* gone */ }
    const killed = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
    if (!killed) try { process.kill(-this.child.pid, 'SIGKILL'); } catch { /* gone */ }
    await this.exited;
    await sleep(300); // helpers exit after their parent
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

// RSS and PSS in kB of `pid` and every process below it, by process name.
export function memoryOf(pid) {
  const all = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
  const family = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!family.has(p) && family.has(parentOf(p))) { family.add(p); grew = true; }
  }
  const result = [];
  for (const p of family) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      result.push({ pid: p, name: p === pid ? 'host' : name, rss: field('Rss'), pss: field('Pss') });
    } catch { /* exited meanwhile */ }
  }
  return result;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const fmt = (value, digits = 1) => Number(value).toFixed(digits);
