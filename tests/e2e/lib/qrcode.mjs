// Reads a QR code the way a phone does: renders the service's SVG image and
// decodes the picture with zbarimg.

import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { findProgram } from './programs.mjs';

const run = promisify(execFile);

export async function decodeQrImage(imageUrl) {
  const rsvgConvert = findProgram('rsvg-convert', { debianPackage: 'librsvg2-bin' });
  const zbarimg = findProgram('zbarimg', { debianPackage: 'zbar-tools' });
  const response = await fetch(imageUrl);
  if (!response.ok) throw new Error(`the QR image answered ${response.status}`);
  const dir = mkdtempSync(path.join(tmpdir(), 'quorvi-qr-'));
  try {
    const svg = path.join(dir, 'qr.svg');
    const png = path.join(dir, 'qr.png');
    writeFileSync(svg, await response.text());
    await run(rsvgConvert, ['-w', '400', svg, '-o', png]);
    const { stdout } = await run(zbarimg, ['-q', '--raw', png]);
    return stdout.trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
