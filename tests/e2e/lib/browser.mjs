// A real web browser driven over WebDriver, as a phone's browser would be
// used on the approval page: Debian's Chromium (headless, through
// chromedriver) or WebKitGTK's MiniBrowser (through WebKitWebDriver, under
// the Xvfb display the scenario runs in).

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { findProgram } from './programs.mjs';
import { freePort, removeTree } from './quorvi.mjs';
import { WebDriverClient } from './webdriver.mjs';

// Without the background-networking switches Chromium keeps calling out to
// the internet, and a machine that refuses those connections slows it down.
const CHROMIUM_SWITCHES = [
  '--headless=new',
  '--no-sandbox', // the tests may run as root
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function miniBrowserDirs() {
  // /usr/lib/<multiarch>/webkit2gtk-4.1, where libwebkit2gtk-4.1-0 puts it.
  return readdirSync('/usr/lib')
    .map((entry) => path.join('/usr/lib', entry, 'webkit2gtk-4.1'))
    .filter((dir) => existsSync(dir));
}

export class Browser {
  static async chromium() {
    const chromium = findProgram('chromium', { debianPackage: 'chromium' });
    const driver = findProgram('chromedriver', { debianPackage: 'chromium-driver' });
    const profile = mkdtempSync(path.join(tmpdir(), 'quorvi-chromium-'));
    return Browser.#start('chromium', driver, profile, {
      browserName: 'chrome',
      'goog:chromeOptions': { binary: chromium, args: [...CHROMIUM_SWITCHES, `--user-data-dir=${profile}`] },
    });
  }

  static async webkit() {
    const driver = findProgram('WebKitWebDriver', { debianPackage: 'webkit2gtk-driver' });
    const miniBrowser = findProgram('MiniBrowser', { dirs: miniBrowserDirs(), debianPackage: 'libwebkit2gtk-4.1-0' });
    const profile = mkdtempSync(path.join(tmpdir(), 'quorvi-minibrowser-'));
    return Browser.#start('MiniBrowser', driver, profile, {
      'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] },
    });
  }

  static async #start(name, driverBinary, profile, capabilities) {
    const browser = new Browser();
    browser.name = name;
    browser.profile = profile;
    browser.output = '';
    const port = await freePort();
    // The profile folder doubles as HOME so nothing of the user's is touched.
    browser.driver = spawn(driverBinary, [`--port=${port}`], {
      env: { ...process.env, HOME: profile, XDG_CACHE_HOME: path.join(profile, 'cache') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    for (const stream of [browser.driver.stdout, browser.driver.stderr]) {
      stream.setEncoding('utf8').on('data', (chunk) => (browser.output += chunk));
    }
    browser.exited = new Promise((resolve) => browser.driver.on('exit', resolve));
    const client = new WebDriverClient(`http://127.0.0.1:${port}`);
    await client.waitUntilReady(() => ` (${name})\n${browser.output}`);
    browser.session = await client.newSessionWith(capabilities);
    return browser;
  }

  async close() {
    await this.session?.end();
    this.driver.kill('SIGTERM');
    await this.exited;
    await removeTree(this.profile);
  }
}
