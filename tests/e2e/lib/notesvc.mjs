// The reference note service, run for real on the test build's service
// address with a database of its own.

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);
const binary = process.env.NOTESVC_BINARY;
export const serviceUrl = new URL(process.env.QUORVI_SERVICE_URL ?? 'http://127.0.0.1:47345');
export const appId = process.env.QUORVI_APP_ID ?? '24680';

function portOpen(port, host = serviceUrl.hostname) {
  return new Promise((resolve) => {
    const socket = connect(port, host);
    socket.on('connect', () => (socket.destroy(), resolve(true)));
    socket.on('error', () => resolve(false));
  });
}

export class NoteService {
  // `listen`: another address than the build's service URL (for a test that
  // puts something of its own in between); `args`: more serve options.
  static async start({ listen = serviceUrl, args = [] } = {}) {
    const service = new NoteService();
    service.listen = new URL(listen);
    service.args = args;
    service.dir = mkdtempSync(path.join(tmpdir(), 'quorvi-notesvc-'));
    service.db = path.join(service.dir, 'notes.db');
    await service.resume();
    return service;
  }

  // Starts (again) on the same database.
  async resume() {
    this.process = spawn(
      binary,
      [
        'serve',
        '--listen',
        `${this.listen.hostname}:${this.listen.port}`,
        '--db',
        this.db,
        '--app-id',
        appId,
        '--quiet',
        ...this.args,
      ],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    this.stderr = '';
    this.process.stderr.setEncoding('utf8').on('data', (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
    for (let attempt = 0; attempt < 100; attempt += 1) {
      if (await portOpen(Number(this.listen.port), this.listen.hostname)) return;
      if (this.process.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`notesvc did not start: ${this.stderr}`);
  }

  async addUser(name, nickname) {
    const passwordFile = path.join(this.dir, `${name}.password`);
    writeFileSync(passwordFile, `secret-${name}-password\n`, { mode: 0o600 });
    await run(binary, ['add-user', name, '--nickname', nickname, '--db', this.db, '--password-file', passwordFile]);
  }

  async approve(ticketOrUrl, user) {
    await run(binary, ['approve', ticketOrUrl, '--user', user, '--db', this.db]);
  }

  async stop() {
    this.process.kill('SIGTERM');
    await this.exited;
  }

  async close() {
    await this.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}
