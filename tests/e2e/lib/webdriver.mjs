// A small W3C WebDriver client over plain HTTP, enough to drive the Quorvi
// window through WebKitWebDriver and a browser through its driver.

import { setTimeout as sleep } from 'node:timers/promises';

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.value = value;
  }
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverClient {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
  }

  async command(method, path, body) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    return payload.value;
  }

  // Resolves once a freshly started driver answers; `describe` adds what
  // the caller knows (its output so far) to the error of one that never does.
  async waitUntilReady(describe = () => '') {
    for (let attempt = 0; ; attempt += 1) {
      try {
        await this.command('GET', '/status');
        return;
      } catch (error) {
        if (attempt > 100) throw new Error(`the WebDriver server did not start: ${error.message}${describe()}`);
        await sleep(50);
      }
    }
  }

  // A session of the application `binary`, driven by WebKitWebDriver.
  newSession(binary, args = []) {
    return this.newSessionWith({ 'webkitgtk:browserOptions': { binary, args } });
  }

  async newSessionWith(capabilities) {
    const value = await this.command('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, value.sessionId);
  }
}

export class Session {
  constructor(client, id) {
    this.client = client;
    this.id = id;
  }

  command(method, path = '', body) {
    return this.client.command(method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.command('GET', '/title');
  }

  open(url) {
    return this.command('POST', '/url', { url });
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  // Runs `script` (a function body) in the page; `arguments` holds `args`.
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Like execute(); the script ends by calling arguments[arguments.length - 1].
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }

  async find(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async findAll(css) {
    const values = await this.command('POST', '/elements', { using: 'css selector', value: css });
    return values.map((value) => value[ELEMENT]);
  }

  click(element) {
    return this.command('POST', `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.command('POST', `/element/${element}/value`, { text });
  }

  clear(element) {
    return this.command('POST', `/element/${element}/clear`, {});
  }

  text(element) {
    return this.command('GET', `/element/${element}/text`);
  }

  // Presses and releases keys in order while holding `modifiers`; keys are
  // WebDriver key values (e.g. '\uE007' for Enter, '\uE008' for Shift).
  async keys(sequence, modifiers = []) {
    const actions = [];
    for (const key of modifiers) actions.push({ type: 'keyDown', value: key });
    for (const key of sequence) {
      actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    }
    for (const key of [...modifiers].reverse()) actions.push({ type: 'keyUp', value: key });
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.command('DELETE', '/actions');
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async end() {
    try {
      await this.command('DELETE');
    } catch {
      // The window may already be gone; the driver cleans up either way.
    }
  }
}

export const Keys = { ENTER: '\uE007', SHIFT: '\uE008', CONTROL: '\uE009' };
