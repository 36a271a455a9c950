// A loopback forwarder the tests put between the window and the reference
// service, on the build's service address, to hold back answers: a slow
// service, made on the test's side. Requests go through as they come (the
// Host header unchanged); only the answers of held paths wait.

import { request as httpRequest, createServer } from 'node:http';

export class Forwarder {
  static async start(listen, target) {
    const forwarder = new Forwarder();
    forwarder.target = new URL(target);
    forwarder.holds = new Map(); // path -> list of waiting answers, or null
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
    const upstream = httpRequest(
      {
        host: this.target.hostname,
        port: this.target.port,
        method: req.method,
        path: req.url,
        headers: req.headers,
      },
      (answer) => {
        const chunks = [];
        answer.on('data', (chunk) => chunks.push(chunk));
        answer.on('end', () => {
          const send = () => {
            res.writeHead(answer.statusCode, answer.headers);
            res.end(Buffer.concat(chunks));
          };
          const waiting = this.holds.get(path);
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

  async close() {
    for (const path of [...this.holds.keys()]) this.release(path);
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
