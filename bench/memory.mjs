// Memory after load: RSS and PSS (/proc/PID/smaps_rollup) of the host, the
// web process and the network process, 3 s after the first render. The floor
// runs with WebKit's defaults and with each candidate setting; Quorvi runs as
// built. Goal: Quorvi's total PSS ≤ 0.75 × the floor's default.
import { setTimeout as sleep } from 'node:timers/promises';

import { fmt, median, memoryOf, programs, Run } from './lib/webview.mjs';

const rounds = Number(process.env.QUORVI_BENCH_MEMORY_ROUNDS ?? 3);
const noDmabuf = { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
const configurations = [
  { name: 'floor, WebKit defaults', binary: programs.floor },
  { name: 'floor, DMABUF renderer off', binary: programs.floor, env: noDmabuf },
  { name: 'floor, cache model document viewer', binary: programs.floor, args: ['--cache-model=document-viewer'] },
  { name: 'floor, hardware acceleration never', binary: programs.floor, args: ['--hardware-acceleration=never'] },
  { name: 'floor, DMABUF off + hw never', binary: programs.floor, env: noDmabuf, args: ['--hardware-acceleration=never'] },
  { name: 'floor, all three', binary: programs.floor, env: noDmabuf, args: ['--cache-model=document-viewer', '--hardware-acceleration=never'] },
  { name: 'quorvi, as built', binary: programs.quorvi },
];

const kinds = [['host', (p) => p.name === 'host'], ['web', (p) => p.name.startsWith('WebKitWebProces')],
  ['network', (p) => p.name.startsWith('WebKitNetworkP')]];

async function measure({ binary, args, env }) {
  const run = Run.start(binary, { args, env });
  try {
    await run.waitFor('first-render');
    await sleep(3000);
    const processes = memoryOf(run.child.pid);
    const row = {};
    for (const [kind, test] of kinds) {
      const matching = processes.filter(test);
      row[kind] = { rss: matching.reduce((s, p) => s + p.rss, 0), pss: matching.reduce((s, p) => s + p.pss, 0) };
    }
    row.total = { rss: processes.reduce((s, p) => s + p.rss, 0), pss: processes.reduce((s, p) => s + p.pss, 0) };
    row.gl = kinds.filter(([, test]) => processes.some((p) => test(p) && p.glDriver)).map(([kind]) => kind);
    return row;
  } finally {
    await run.stop();
  }
}

const mb = (kb) => fmt(kb / 1024);
console.log(`memory: MB after load, median of ${rounds} runs by total PSS (RSS / PSS)`);
console.log(`  ${'configuration'.padEnd(36)} ${['host', 'web', 'network', 'total'].map((k) => k.padStart(15)).join('')}  GL driver in`);
const totals = {};
for (const configuration of configurations) {
  const rows = [];
  for (let i = 0; i < rounds; i += 1) rows.push(await measure(configuration));
  const row = rows.find((r) => r.total.pss === median(rows.map((x) => x.total.pss)));
  totals[configuration.name] = row.total.pss;
  console.log(`  ${configuration.name.padEnd(36)} ${['host', 'web', 'network', 'total']
    .map((k) => `${mb(row[k].rss)} / ${mb(row[k].pss)}`.padStart(15)).join('')}  ${row.gl.join(', ') || 'none'}`);
}
const ratio = totals['quorvi, as built'] / totals['floor, WebKit defaults'];
console.log(`  ratio total PSS quorvi / floor default ${fmt(ratio, 3)} (goal <= 0.75) ${ratio <= 0.75 ? 'met' : 'MISSED'}`);
