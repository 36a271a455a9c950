// Starts the Quorvi test executable under WebKitWebDriver and hands the
// scenario a WebDriver session on its window, plus what the host printed.
//
// Environment (set by the ctest registration):
//   QUORVI_WEBDRIVER_BINARY  the quorvi-webdriver executable
//   QUORVI_TEST_OUTPUT       folder for screenshots (optional)
// The tests run under xvfb-run, which provides DISPLAY.

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WebDriverClient } from './webdriver.mjs';

export const binary = process.env.QUORVI_WEBDRIVER_BINARY;

// The toolkit the window is built on (QUORVI_GTK, set by ctest), and what
// WebKitWebDriver cannot do with the GTK 4 build, as measured on Debian 12
// (GTK 4.8, WebKitGTK 2.50 with the 6.0 API). A scenario that needs one of
// these names it: it(name, skipOnGtk4(gtk4Cannot.input), ...).
export const toolkit = process.env.QUORVI_GTK ?? '3';
export const gtk4Cannot = {
  input:
    'GTK 4 build: WebKitWebDriver answers every key and pointer input (element send keys, element click, actions) with "unsupported operation" (WebKitGTK 2.50, API 6.0, GTK 4.8)',
  storage:
    'GTK 4 build: WebKitGTK 2.50 (API 6.0) gives a view driven by WebDriver an ephemeral network session of its own, not the application\'s, so local storage does not survive a restart',
};
export const skipOnGtk4 = (reason) => ({ skip: toolkit === '4' ? reason : false });
export const testOutput = process.env.QUORVI_TEST_OUTPUT ?? path.join(tmpdir(), 'quorvi-e2e');

// Removes a test's temporary folder. WebKit's helper processes can still be
// writing caches for a moment after the window closed, so retry, and leave
// the folder behind rather than fail a test over it.
export async function removeTree(dir) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch {
      await sleep(200);
    }
  }
}

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Collects a child's output and lets a test wait for a line to appear.
class OutputLog {
  constructor() {
    this.text = '';
    this.waiters = [];
  }

  append(chunk) {
    this.text += chunk;
    this.waiters = this.waiters.filter(({ test, resolve }) => !(test(this.text) && (resolve(), true)));
  }

  lines(prefix) {
    return this.text.split('\n').filter((line) => line.startsWith(prefix));
  }

  waitFor(test, timeoutMs = 10000) {
    if (test(this.text)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting; output so far:\n${this.text}`)), timeoutMs);
      this.waiters.push({ test, resolve: () => (clearTimeout(timer), resolve()) });
    });
  }
}

// One running Quorvi window. `home` keeps the user's data (local storage)
// so that a scenario can restart the application on the same profile.
export class Quorvi {
  static async launch({ home } = {}) {
    const app = new Quorvi();
    app.home = home ?? mkdtempSync(path.join(tmpdir(), 'quorvi-home-'));
    app.ownsHome = home === undefined;
    await app.start();
    return app;
  }

  async start() {
    this.stdout = new OutputLog();
    this.stderr = new OutputLog();
    const port = await freePort();
    mkdirSync(path.join(this.home, 'data'), { recursive: true });
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: {
        ...process.env,
        HOME: this.home,
        XDG_DATA_HOME: path.join(this.home, 'data'),
        XDG_CACHE_HOME: path.join(this.home, 'cache'),
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.driver.stdout.setEncoding('utf8').on('data', (chunk) => this.stdout.append(chunk));
    this.driver.stderr.setEncoding('utf8').on('data', (chunk) => this.stderr.append(chunk));
    this.exited = new Promise((resolve) => this.driver.on('exit', resolve));

    const client = new WebDriverClient(`http://127.0.0.1:${port}`);
    await client.waitUntilReady();
    this.session = await client.newSession(binary);
    await this.waitForPage();
  }

  // The page has rendered once #root holds React's output.
  async waitForPage() {
    for (let attempt = 0; attempt < 200; attempt += 1) {
      const ready = await this.session
        .execute("return document.readyState === 'complete' && document.querySelector('#root > *') !== null")
        .catch(() => false);
      if (ready) return;
      await sleep(50);
    }
    throw new Error('the page did not render');
  }

  async screenshot(name) {
    // Let the view paint what the DOM now holds before capturing it.
    await this.session.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    );
    mkdirSync(testOutput, { recursive: true });
    const file = path.join(testOutput, `${name}.png`);
    writeFileSync(file, await this.session.screenshot());
    return file;
  }

  async stop() {
    await this.session?.end();
    this.driver.kill('SIGTERM');
    await this.exited;
  }

  async close() {
    await this.stop();
    if (this.ownsHome) await removeTree(this.home);
  }
}
