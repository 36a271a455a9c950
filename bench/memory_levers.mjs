// Memory levers one by one: total PSS and USS (private pages) 3 s after the
// first render, median of the rounds, each against its baseline in the same
// run. Environment levers on Quorvi as built; WebKit setting levers on the
// floor given Quorvi's settings (DMABUF renderer off, document-viewer cache
// model), so that one setting at a time differs. USS is the figure to read
// on a machine where other WebKit programs run: it does not move with them.
// Configurations as JSON in QUORVI_BENCH_LEVERS replace the default list.
import { setTimeout as sleep } from 'node:timers/promises';

import { fmt, median, memoryOf, programs, Run } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_MEMORY_ROUNDS ?? 3);
const asQuorvi = { env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }, args: ['--cache-model=document-viewer'] };
const floor = (name, args = [], env = {}) =>
  ({ name, program: 'floor', args: [...asQuorvi.args, ...args], env: { ...asQuorvi.env, ...env } });
const quorvi = (name, env = {}) => ({ name, program: 'quorvi', args: [], env });
const levers = process.env.QUORVI_BENCH_LEVERS ? JSON.parse(process.env.QUORVI_BENCH_LEVERS) : [
  quorvi('quorvi, as built'),
  quorvi('quorvi, JSC_useJIT=0', { JSC_useJIT: '0' }),
  quorvi('quorvi, no DFG/FTL JIT', { JSC_useDFGJIT: '0', JSC_useFTLJIT: '0' }),
  quorvi('quorvi, MALLOC_ARENA_MAX=2', { MALLOC_ARENA_MAX: '2' }),
  quorvi('quorvi, MALLOC_TRIM_THRESHOLD_=64k', { MALLOC_TRIM_THRESHOLD_: '65536' }),
  quorvi('quorvi, system malloc (Malloc=1)', { Malloc: '1' }),
  floor('floor as quorvi'),
  floor('floor, unused features off', ['--unused-features-off']),
  floor('floor, memory limit 100 MB', ['--memory-limit=100']),
];

async function measure({ program, args, env }) {
  const run = Run.start(programs[program], { args, env });
  try {
    await run.waitFor('first-render');
    await sleep(3000);
    const processes = memoryOf(run.child.pid);
    return { pss: processes.reduce((s, p) => s + p.pss, 0), uss: processes.reduce((s, p) => s + p.uss, 0) };
  } finally {
    await run.stop();
  }
}

const results = new Map(levers.map((lever) => [lever.name, []]));
for (let i = 0; i < rounds; i += 1) {
  for (const lever of levers) results.get(lever.name).push(await measure(lever));
}
const mb = (kb) => fmt(kb / 1024);
console.log(`memory_levers: MB 3 s after the first render, median of ${rounds}`);
let base = null;
for (const lever of levers) {
  const pss = median(results.get(lever.name).map((r) => r.pss));
  const uss = median(results.get(lever.name).map((r) => r.uss));
  if (lever.name.endsWith('as built') || lever.name.endsWith('as quorvi')) base = { pss, uss };
  const delta = `${pss >= base.pss ? '+' : ''}${mb(pss - base.pss)} / ${uss >= base.uss ? '+' : ''}${mb(uss - base.uss)}`;
  console.log(`  ${lever.name.padEnd(40)} PSS ${mb(pss).padStart(6)}  USS ${mb(uss).padStart(6)}  (${delta})`);
}
