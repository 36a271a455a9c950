// The page program's size (the built module script), raw and Brotli-
// compressed at the quality embed_assets uses, against the goal's floors.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { buildDir } from './lib/webview.mjs';

const FLOOR_RAW = 370592;
const FLOOR_BROTLI = 103804;
const assets = path.join(buildDir, 'page/assets');
const scripts = readdirSync(assets).filter((name) => name.endsWith('.js'));
let raw = 0;
let compressed = 0;
for (const name of scripts) {
  const data = readFileSync(path.join(assets, name));
  raw += data.length;
  compressed += brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 24 },
  }).length;
}
console.log(`page_size: ${scripts.join(', ')}`);
console.log(`  raw ${raw} bytes, floor ${FLOOR_RAW}: ratio ${(raw / FLOOR_RAW).toFixed(3)} ${raw < FLOOR_RAW ? 'met' : 'MISSED'}`);
console.log(`  Brotli ${compressed} bytes, floor ${FLOOR_BROTLI}: ratio ${(compressed / FLOOR_BROTLI).toFixed(3)} ${compressed < FLOOR_BROTLI ? 'met' : 'MISSED'}`);
