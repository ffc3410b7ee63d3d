'use strict';

// The backend (main.js) as a child process on a port of its own, in an
// environment the test chooses, and a small HTTP client for it.

const { spawn } = require('child_process');
const http = require('http');
const net = require('net');
const path = require('path');

const BACKEND = path.resolve(__dirname, '../../../Resources/public/nodejs-project');
const TOKEN = '5f1d3c9a0b7e4d2c8a6f1e3b9d7c5a40';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// { status, headers, body (Buffer), json() }; rejects only when nothing answers.
function request(port, pathname, { method = 'GET', headers = {}, body, timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: pathname, method, headers: { Host: `127.0.0.1:${port}`, ...headers },
      agent: false, timeout: timeoutMs }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: bytes, json: () => JSON.parse(bytes.toString('utf8')) });
      });
    });
    req.on('timeout', () => req.destroy(new Error(`no answer to ${method} ${pathname} within ${timeoutMs} ms`)));
    req.on('error', reject);
    req.end(body);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check, { timeoutMs = 20000, what = 'the condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

class Backend {
  static async start(environment = {}) {
    const backend = new Backend(await freePort(), environment);
    await backend.up();
    return backend;
  }

  constructor(port, environment) {
    this.port = port;
    this.output = '';
    // process.execPath: the embedded runtime when the tests run on it.
    this.child = spawn(process.execPath, [path.join(BACKEND, 'main.js')], {
      cwd: BACKEND,
      env: { PATH: process.env.PATH, HOME: process.env.HOME, TAVRO_BACKEND_PORT: String(port), TAVRO_BACKEND_TOKEN: TOKEN,
        ...environment },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (chunk) => { this.output += chunk; };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  async up() {
    await until(async () => {
      try {
        return (await this.get('/__qishui-open-flag', { token: false })).status === 200;
      } catch {
        return false;
      }
    }, { what: `the backend on port ${this.port}: ${this.output}` });
  }

  get(pathname, { token = true, headers = {}, ...options } = {}) {
    return request(this.port, pathname, { headers: token ? { 'X-Tavro-Token': TOKEN, ...headers } : headers, ...options });
  }

  post(pathname, body, { token = true, headers = {}, ...options } = {}) {
    return request(this.port, pathname, { method: 'POST', body,
      headers: token ? { 'X-Tavro-Token': TOKEN, ...headers } : headers, ...options });
  }

  // The path and query of a URL the backend handed out.
  local(url) {
    const parsed = new URL(url);
    return parsed.pathname + parsed.search;
  }

  async status() {
    return (await this.get('/api/library/status')).json();
  }

  async scanned() {
    return until(async () => { const s = await this.status(); return !s.scanning && s; }, { what: 'the scan to end' });
  }

  async stop() {
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

module.exports = { Backend, TOKEN, request, until, sleep };
