// Finds the programs a scenario needs. A missing one fails the scenario with
// the Debian package that provides it: nothing is skipped.

import { accessSync, constants } from 'node:fs';
import path from 'node:path';

export function findProgram(name, { dirs = [], debianPackage }) {
  const candidates = [...dirs, ...(process.env.PATH ?? '').split(path.delimiter)].filter(Boolean);
  for (const dir of candidates) {
    const file = path.join(dir, name);
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} is not installed; install the Debian package ${debianPackage} (scripts/debian-packages.txt)`);
}
