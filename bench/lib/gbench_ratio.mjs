// Reads Google Benchmark JSON output (argv[2]) and prints the ratio of the
// two benchmarks' throughputs: argv[3] (measured) over argv[4] (floor).
import { readFileSync } from 'node:fs';

const [file, measured, floor, goal] = process.argv.slice(2);
const results = JSON.parse(readFileSync(file, 'utf8')).benchmarks;
const speed = (name) => results.find((b) => b.name.startsWith(name)).bytes_per_second;
const ratio = speed(measured) / speed(floor);
const mbs = (name) => (speed(name) / 1e6).toFixed(1);
console.log(`  ${measured} ${mbs(measured)} MB/s, ${floor} ${mbs(floor)} MB/s`);
console.log(`  ratio ${ratio.toFixed(3)} (goal >= ${goal}) ${ratio >= Number(goal) ? 'met' : 'MISSED'}`);
