'use strict';

// Local backend for the player page: holds the "open the sign-in" flag that
// the host polls, and serves the stand-in sign-in page.

const fs = require('fs');
const http = require('http');
const path = require('path');
const { CORS_HEADERS, hostAllowed, originAllowed } = require('./lib/callers');

const HOST = '127.0.0.1';
const PORT = 3213;
const FLAG_PATH = '/__qishui-open-flag';
const LOGIN_PATH = '/qishui-login/login.html';

let loginFlagRaised = false;

const LOGIN_PAGE = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in</title>
<style>
  body { font: 16px/1.5 system-ui, sans-serif; margin: 0; display: grid;
         place-items: center; min-height: 100vh; background: #f4f4f6; color: #222; }
  main { background: #fff; padding: 2rem; border-radius: 12px; max-width: 26rem;
         box-shadow: 0 2px 12px rgba(0, 0, 0, 0.08); }
  h1 { font-size: 1.3rem; margin-top: 0; }
  button { font: inherit; padding: 0.5rem 1.2rem; border-radius: 8px;
           border: 0; background: #2d6cdf; color: #fff; cursor: pointer; }
  #status { color: #555; min-height: 1.5em; }
</style>
</head>
<body>
<main>
  <h1>Sign in</h1>
  <p>The music service's real sign-in would happen here. This local page
     only stands in for it.</p>
  <button id="done" type="button">Finish and lower the flag</button>
  <p id="status" role="status"></p>
</main>
<script>
  document.getElementById('done').addEventListener('click', async () => {
    const status = document.getElementById('status');
    try {
      const response = await fetch('${FLAG_PATH}/lower', { method: 'POST' });
      status.textContent = 'Flag is now ' + (await response.text()) + '.';
    } catch (error) {
      status.textContent = 'Could not reach the backend: ' + error.message;
    }
  });
</script>
</body>
</html>
`;

function send(res, status, type, body, extraHeaders = {}) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function sendFlag(res) {
  send(res, 200, 'text/plain; charset=utf-8', String(loginFlagRaised), CORS_HEADERS);
}

function sendText(res, status, text, extraHeaders) {
  send(res, status, 'text/plain; charset=utf-8', text, extraHeaders);
}

// Changing the flag takes a POST: a GET can be made by any link or image.
const FLAG_CHANGES = new Map([
  [`${FLAG_PATH}/raise`, true],
  [`${FLAG_PATH}/lower`, false],
]);

function route(req, res) {
  const { pathname } = new URL(req.url, `http://${HOST}:${PORT}`);
  const reads = req.method === 'GET' || req.method === 'HEAD';

  if (!hostAllowed(req, PORT) || !originAllowed(req, PORT)) return sendText(res, 403, 'forbidden');
  if (pathname === FLAG_PATH) {
    if (reads) return sendFlag(res);
    return sendText(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  }
  if (FLAG_CHANGES.has(pathname)) {
    if (req.method !== 'POST') return sendText(res, 405, 'method not allowed', { Allow: 'POST' });
    loginFlagRaised = FLAG_CHANGES.get(pathname);
    return sendFlag(res);
  }
  if (pathname === LOGIN_PATH && reads) {
    // Shown in the host's own window only, never inside another site's frame.
    return send(res, 200, 'text/html; charset=utf-8', LOGIN_PAGE, {
      'Content-Security-Policy': "frame-ancestors 'none'",
      'X-Frame-Options': 'DENY',
    });
  }
  return sendText(res, 404, 'not found');
}

const server = http.createServer((req, res) => {
  // Bodies carry nothing we use; drain them so keep-alive keeps working.
  req.resume();
  req.on('error', (error) => console.error(`backend: request error: ${error.message}`));
  try {
    route(req, res);
  } catch (error) {
    console.error(`backend: ${req.method} failed: ${error.message}`);
    if (!res.headersSent) send(res, 400, 'text/plain; charset=utf-8', 'bad request');
    else res.destroy();
  }
});

server.on('clientError', (error, socket) => {
  if (error.code !== 'ECONNRESET') console.error(`backend: client error: ${error.message}`);
  if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  else socket.destroy();
});

// Failing to listen ends the backend; later errors (a failed accept, say)
// are only reported, and the server keeps serving.
server.on('error', (error) => {
  if (server.listening) {
    console.error(`backend: server error: ${error.message}`);
    return;
  }
  if (error.code === 'EADDRINUSE') {
    console.error(`backend: ${HOST}:${PORT} is already in use`);
  } else {
    console.error(`backend: cannot listen on ${HOST}:${PORT}: ${error.message}`);
  }
  process.exit(1);
});

function logStart(address) {
  const dir = process.env.TAVRO_LOG_DIR;
  if (!dir) return;
  const line = `${new Date().toISOString()} backend listening on ${address}\n`;
  try {
    fs.appendFileSync(path.join(dir, 'tavro-backend.log'), line);
  } catch (error) {
    console.error(`backend: cannot write the log: ${error.message}`);
  }
}

server.listen(PORT, HOST, () => {
  const { address, port } = server.address();
  logStart(`http://${address}:${port}`);
});
