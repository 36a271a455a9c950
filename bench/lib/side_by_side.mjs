// One table of the start-up and memory figures of every toolkit's build,
// read from the benchmarks' own output (scripts/bench keeps each in
// DIR/<column>.<benchmark>.txt). Usage: node side_by_side.mjs DIR COLUMN...
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

const [dir, ...columns] = process.argv.slice(2);

// Each benchmark's figures: a label and the number its line carries.
const extractors = {
  first_render: [
    [/^\s+floor\s+([0-9.]+) ms/, 'first_render: floor, exec → render (ms)'],
    [/^\s+quorvi\s+([0-9.]+) ms/, 'first_render: quorvi, exec → render (ms)'],
    [/^\s+ratio ([0-9.]+)/, 'first_render: ratio'],
  ],
  launch_ready: [[/^\s+(\S.*?)\s{2,}([0-9.]+) ms, floor [0-9.]+ ms, ratio ([0-9.]+)/, null]],
  memory: [
    // host, web, network, total: "RSS / PSS" each; the total's PSS.
    [/^\s+floor, WebKit defaults(?:\s+[0-9.]+ \/ [0-9.]+){3}\s+[0-9.]+ \/ ([0-9.]+)/, 'memory: floor total PSS (MB)'],
    [/^\s+quorvi, as built(?:\s+[0-9.]+ \/ [0-9.]+){3}\s+[0-9.]+ \/ ([0-9.]+)/, 'memory: quorvi total PSS (MB)'],
    [/ratio total PSS quorvi \/ floor default ([0-9.]+)/, 'memory: ratio'],
  ],
  browser_memory: [[/^\s+quorvi \/ (chromium|floor) ([0-9.]+)/, null]],
};

const rows = new Map(); // label -> { column: value }
function put(label, column, value) {
  if (!rows.has(label)) rows.set(label, {});
  rows.get(label)[column] = value;
}

for (const column of columns) {
  for (const [bench, patterns] of Object.entries(extractors)) {
    const file = path.join(dir, `${column}.${bench}.txt`);
    if (!existsSync(file)) continue;
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      for (const [pattern, label] of patterns) {
        const m = line.match(pattern);
        if (!m) continue;
        if (bench === 'launch_ready') {
          put(`launch_ready: ${m[1]} (ms)`, column, m[2]);
          put(`launch_ready: ${m[1]}, ratio`, column, m[3]);
        } else if (bench === 'browser_memory') {
          put(`browser_memory: quorvi / ${m[1]}`, column, m[2]);
        } else {
          put(label, column, m[1]);
        }
      }
    }
  }
}

const width = Math.max(40, ...[...rows.keys()].map((label) => label.length + 2));
console.log(`${''.padEnd(width)}${columns.map((c) => c.padStart(14)).join('')}`);
for (const [label, values] of rows) {
  console.log(`${label.padEnd(width)}${columns.map((c) => (values[c] ?? '-').padStart(14)).join('')}`);
}
