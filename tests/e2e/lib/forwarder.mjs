// A loopback forwarder the tests put between the window and the reference
// service, on the build's service address, to hold back answers: a slow
// service, made on the test's side. Requests go through as they come (the
// Host header unchanged); only the answers of held paths wait. It can also
// play a service that cannot be reached (down()), an answer lost after the
// service did the work (swallow()), and a service that ignores a header
// (strip()); every request's path and headers are kept in `requests`.

import { request as httpRequest, createServer } from 'node:http';

export class Forwarder {
  static async start(listen, target) {
    const forwarder = new Forwarder();
    forwarder.target = new URL(target);
    forwarder.holds = new Map(); // path -> list of waiting answers, or null
    forwarder.isDown = false;
    forwarder.swallows = new Map(); // path -> answers still to drop
    forwarder.stripped = new Set(); // header names, lower case
    forwarder.requests = [];
    forwarder.server = createServer((req, res) => forwarder.forward(req, res));
    const url = new URL(listen);
    await new Promise((resolve, reject) => {
      forwarder.server.once('error', reject);
      forwarder.server.listen(Number(url.port), url.hostname, resolve);
    });
    return forwarder;
  }

  forward(req, res) {
    const path = new URL(req.url, 'http://x').pathname;
    if (this.isDown) {
      // As a service that is not there: the connection ends, no answer.
      req.socket.destroy();
      return;
    }
    const headers = Object.fromEntries(Object.entries(req.headers).filter(([name]) => !this.stripped.has(name)));
    this.requests.push({ method: req.method, path, headers });
    const swallow = (this.swallows.get(path) ?? 0) > 0;
    if (swallow) this.swallows.set(path, this.swallows.get(path) - 1);
    const upstream = httpRequest(
      {
        host: this.target.hostname,
        port: this.target.port,
        method: req.method,
        path: req.url,
        headers,
      },
      (answer) => {
        const chunks = [];
        answer.on('data', (chunk) => chunks.push(chunk));
        answer.on('end', () => {
          if (swallow) {
            // The service has answered, so it has done the work; the client
            // gets the start of an answer that never ends (a connection that
            // simply closed would be sent the request again by the client's
            // HTTP library, as one that died while idle).
            req.socket.end('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{', () =>
              req.socket.destroy(),
            );
            return;
          }
          const send = () => {
            res.writeHead(answer.statusCode, answer.headers);
            res.end(Buffer.concat(chunks));
          };
          const waiting = this.holds.get(path);
          // A held answer can also be cut: the connection ends unanswered.
          send.cut = () => req.socket.destroy();
          if (waiting) waiting.push(send);
          else send();
        });
      },
    );
    upstream.on('error', () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  }

  // Every request fails to connect until up().
  down() {
    this.isDown = true;
  }

  up() {
    this.isDown = false;
  }

  // The next `count` answers to `path` are dropped after the service sent them.
  swallow(path, count = 1) {
    this.swallows.set(path, (this.swallows.get(path) ?? 0) + count);
  }

  // Requests reach the service without the header `name`.
  strip(name) {
    this.stripped.add(name.toLowerCase());
  }

  // Answers to `path` wait until release() (the service has done its work).
  hold(path) {
    this.holds.set(path, []);
  }

  held(path) {
    return this.holds.get(path)?.length ?? 0;
  }

  release(path) {
    const waiting = this.holds.get(path) ?? [];
    this.holds.delete(path);
    for (const send of waiting) send();
  }

  // The held answers to `path` never come: their connections end.
  cut(path) {
    const waiting = this.holds.get(path) ?? [];
    this.holds.delete(path);
    for (const send of waiting) send.cut();
  }

  async close() {
    for (const path of [...this.holds.keys()]) this.release(path);
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
