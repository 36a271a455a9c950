// The reference note service, run for real on the test build's service
// address with a database of its own.
//
// Every run is checked when it is stopped: a request the service failed
// inside (it answers 50000 and prints `notesvc: internal error on <path>:
// <what>` on standard error), a service that ended before it was told to,
// or one that did not stop cleanly makes `stop()` and `close()` throw, with
// the service's own lines, once the process is gone and its folder removed.
// A scenario that provokes such a failure on purpose says so with
// `allowInternalErrors`.

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const binary = process.env.NOTESVC_BINARY;
export const serviceUrl = new URL(process.env.QUORVI_SERVICE_URL ?? 'http://127.0.0.1:47345');
export const appId = process.env.QUORVI_APP_ID ?? '24680';

// How long a starting service has to say it listens.
const START_MS = 5000;

// The line every request handler prints for an exception it turned into a
// 50000 answer.
const INTERNAL_ERROR = /^notesvc: internal error on .*$/gm;

// Runs a notesvc command on the side (add-user, approve); a failure quotes
// the command's standard error.
function command(args) {
  return new Promise((resolve, reject) => {
    execFile(binary, args, (error, stdout, stderr) => {
      if (!error) return resolve(stdout);
      const status = error.signal ?? `status ${error.code}`;
      reject(new Error(`notesvc ${args.join(' ')} failed (${status}):\n${stderr.trim() || stdout.trim()}`));
    });
  });
}

const describeEnd = ({ code, signal }) => signal ?? `status ${code}`;

export class NoteService {
  // `listen`: another address than the build's service URL (for a test that
  // puts something of its own in between); `args`: more serve options.
  static async start({ listen = serviceUrl, args = [] } = {}) {
    const service = new NoteService();
    service.listen = new URL(listen);
    service.args = args;
    service.allowed = [];
    service.dir = mkdtempSync(path.join(tmpdir(), 'quorvi-notesvc-'));
    service.db = path.join(service.dir, 'notes.db');
    try {
      await service.resume();
    } catch (error) {
      // No scenario holds this service yet: nothing else would stop it.
      await service.close().catch(() => {});
      throw error;
    }
    return service;
  }

  // Starts (again) on the same database; resolves once it listens.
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
    this.running = true;
    this.stderr = '';
    this.process.stderr.setEncoding('utf8').on('data', (chunk) => (this.stderr += chunk));
    // 'close', not 'exit': standard error has then been read to its end.
    this.exited = new Promise((resolve) => this.process.on('close', (code, signal) => resolve({ code, signal })));
    // Printed once the socket listens: a port that answers may be someone
    // else's.
    const deadline = Date.now() + START_MS;
    while (!this.stderr.includes('notesvc: listening on port ')) {
      if (this.process.exitCode !== null || this.process.signalCode !== null || Date.now() > deadline) {
        throw new Error(`notesvc did not start: ${this.stderr}`);
      }
      await sleep(20);
    }
  }

  async addUser(name, nickname) {
    const passwordFile = path.join(this.dir, `${name}.password`);
    writeFileSync(passwordFile, `secret-${name}-password\n`, { mode: 0o600 });
    await command(['add-user', name, '--nickname', nickname, '--db', this.db, '--password-file', passwordFile]);
  }

  async approve(ticketOrUrl, user) {
    await command(['approve', ticketOrUrl, '--user', user, '--db', this.db]);
  }

  // The internal-error lines of the current run so far.
  internalErrors() {
    return this.stderr.match(INTERNAL_ERROR) ?? [];
  }

  // For a scenario that makes the service fail inside on purpose: lines
  // matching `pattern` do not fail the run. `why` is required, so that the
  // scenario says what it provokes.
  allowInternalErrors(pattern, why) {
    if (!(pattern instanceof RegExp) || !why) throw new Error('allowInternalErrors(pattern, why): both are needed');
    this.allowed.push(pattern);
  }

  // Stops the running service; throws if the run went wrong (see above).
  async stop() {
    if (!this.running) return;
    this.running = false;
    const endedEarly = this.process.exitCode !== null || this.process.signalCode !== null;
    if (!endedEarly) this.process.kill('SIGTERM');
    const end = await this.exited;
    const faults = [];
    const unexpected = this.internalErrors().filter((line) => !this.allowed.some((pattern) => line.search(pattern) >= 0));
    if (unexpected.length > 0) {
      faults.push(`notesvc failed inside ${unexpected.length} request(s):\n${unexpected.join('\n')}`);
    }
    if (endedEarly) faults.push(`notesvc had ended by itself (${describeEnd(end)}) before it was stopped`);
    else if (end.code !== 0) faults.push(`notesvc did not stop cleanly on SIGTERM (${describeEnd(end)})`);
    if (faults.length > 0) {
      throw new Error(`${faults.join('\n')}\nits standard error (last 4000 characters):\n${this.stderr.slice(-4000)}`);
    }
  }

  async close() {
    try {
      await this.stop();
    } finally {
      rmSync(this.dir, { recursive: true, force: true });
    }
  }
}
