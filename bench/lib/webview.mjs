// Launches a bench web-view program (quorvi-bench or the floor) in a fresh
// profile, collects its "bench {...}" lines, and measures its processes.
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os, { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

export const buildDir = process.env.QUORVI_BENCH_BUILD ?? fileURLToPath(new URL('../../build-bench', import.meta.url));
// QUORVI_BENCH_FLOOR: another build's floor, so that every toolkit's build
// is measured against the same one (scripts/bench).
export const programs = {
  quorvi: path.join(buildDir, 'bench/quorvi-bench'),
  floor: process.env.QUORVI_BENCH_FLOOR || path.join(buildDir, 'bench/quorvi-bench-floor'),
};

export class Run {
  // `env` adds to the environment; `script` names a file in bench/pages;
  // `home` is a profile folder of an earlier run, kept (a fresh one by
  // default, removed by stop()).
  static start(binary, { args = [], env = {}, script, home } = {}) {
    const run = new Run();
    run.keepHome = home !== undefined;
    run.home = home ?? mkdtempSync(path.join(tmpdir(), 'quorvi-bench-'));
    run.records = [];
    run.waiters = [];
    run.output = '';
    run.started = process.hrtime.bigint();
    // The program's standard output (the host's log lines) goes to a file, as
    // it would to a log file: the runner does not wake up for every line
    // while it measures. Bench records come on standard error.
    const log = openSync(path.join(run.home, 'stdout.log'), 'w');
    // Pinned, every process of the program (WebKit's helpers inherit the
    // mask) shares the same cores in every run, away from the runner's.
    const [file, argv] = pinnedCpus ? ['taskset', ['-c', pinnedCpus, binary, ...args]] : [binary, args];
    run.child = spawn(file, argv, {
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
    if (!this.keepHome) this.removeHome();
  }

  removeHome() {
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// One session of `binary`: started with `options` (as Run.start), the first
// record of kind `event` awaited, the program stopped again.
export async function recordOf(binary, event, options, timeoutMs = 120000) {
  const run = Run.start(binary, options);
  try {
    return await run.waitFor(event, timeoutMs);
  } finally {
    await run.stop();
  }
}

// Folder for a profile that outlives one run (removed with removeHome()).
export const newHome = () => mkdtempSync(path.join(tmpdir(), 'quorvi-bench-'));

// QUORVI_BENCH_CPUS (a taskset list, such as "1") pins the measured programs;
// the runner then stays off those cores. Unset: no pinning.
const pinnedCpus = process.env.QUORVI_BENCH_CPUS ?? '';
if (pinnedCpus) {
  const all = [...Array(os.availableParallelism?.() ?? os.cpus().length).keys()];
  const pinned = new Set(pinnedCpus.split(',').flatMap((part) => {
    const [a, b = a] = part.split('-').map(Number);
    return [...Array(b - a + 1).keys()].map((i) => a + i);
  }));
  const rest = all.filter((cpu) => !pinned.has(cpu));
  if (rest.length > 0) spawnSync('taskset', ['-a', '-p', '-c', rest.join(','), String(process.pid)], { stdio: 'ignore' });
}
export const pinning = pinnedCpus ? `programs pinned to CPU ${pinnedCpus}` : 'no CPU pinning';

// Measures two sides in pairs, in the order A B B A A B ... so neither side
// always goes first, after `warmup` unmeasured pairs (file cache, the
// machine's clocks). Returns each side's results and each pair's ratio of
// `figure(b)` to `figure(a)`: on a shared machine the load changes more
// between pairs than within one, so the median of the pair ratios moves
// less than the ratio of two medians.
export async function inPairs(measureA, measureB, { pairs, warmup = 1, figure }) {
  const a = [];
  const b = [];
  const ratios = [];
  for (let i = 0; i < warmup + pairs; i += 1) {
    const order = i % 2 === 0 ? [measureA, measureB] : [measureB, measureA];
    const results = [];
    for (const measure of order) results.push(await measure());
    const [ra, rb] = i % 2 === 0 ? results : [results[1], results[0]];
    if (i < warmup) continue;
    a.push(ra);
    b.push(rb);
    ratios.push(figure(rb) / figure(ra));
  }
  return { a, b, ratios };
}

// "median (min to max)" of pair ratios.
export const spread = (ratios) =>
  `${fmt(median(ratios), 3)} (pairs ${fmt(Math.min(...ratios), 2)} to ${fmt(Math.max(...ratios), 2)})`;

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

// RSS, PSS and USS in kB of `pid` and every process below it, by process name.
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
      // Mesa's driver (and its LLVM) is the largest library a process can
      // be spared: note which processes load it.
      const glDriver = /_dri\.so|libLLVM/.test(readFileSync(`/proc/${p}/maps`, 'utf8'));
      // USS (private pages) does not move with other processes mapping the
      // same libraries, as PSS does.
      result.push({ pid: p, name: p === pid ? 'host' : name, rss: field('Rss'), pss: field('Pss'),
        uss: field('Private_Clean') + field('Private_Dirty'), glDriver });
    } catch { /* exited meanwhile */ }
  }
  return result;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const fmt = (value, digits = 1) => Number(value).toFixed(digits);
