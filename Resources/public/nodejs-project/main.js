'use strict';

// Local backend for the player page: the track list and the audio files of
// the user's music folder (or tones of its own when that is empty), the
// "open the sign-in" flag that the host polls, and the stand-in sign-in page.
// Everything but the flag and the sign-in page takes this run's token
// (lib/callers.js).

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const {
  CORS_HEADERS, PREFLIGHT_HEADERS, TOKEN_PARAMETER, hostAllowed, originAllowed, preflightAllowed, runToken, tokenGiven,
} = require('./lib/callers');
const { sendBytes } = require('./lib/byte-ranges');
const { MusicFolder, musicFolder } = require('./lib/music-folder');
const generated = require('./lib/generated-tracks');

const HOST = '127.0.0.1';
const PORT = 3213;
const BASE = `http://${HOST}:${PORT}`;
const FLAG_PATH = '/__qishui-open-flag';
const LOGIN_PATH = '/qishui-login/login.html';
const TRACKS_PATH = '/api/tracks';
const GENERATED_PREFIX = '/generated/';

// Audio elements fetch without an Origin, so media paths carry a secret of
// this run: a web page elsewhere cannot probe which files the folder holds.
const MEDIA_PREFIX = `/media/${crypto.randomBytes(16).toString('hex')}/`;

// Loopback callers send a request at once; nothing here waits for a slow one.
// The limits cover receiving the request only: a media response streams for
// as long as the track plays, and a paused <audio> element leaves its range
// response unread for as long as it stays paused, so sockets have no
// inactivity limit (server.timeout).
const HEADERS_TIMEOUT_MS = 5000;
const REQUEST_TIMEOUT_MS = 10000;
const KEEP_ALIVE_TIMEOUT_MS = 5000;
const CHECK_TIMEOUTS_EVERY_MS = 1000;
// The backend's sockets are the host's descriptors: beyond this many at once
// a connection is closed as soon as it is accepted, leaving the host (whose
// soft limit is often 1024) room for its own files. A page uses a handful.
const MAX_CONNECTIONS = 64;

const { token: TOKEN, problem: tokenProblem } = runToken();
if (tokenProblem) console.error(`backend: ${tokenProblem}; everything but the login flag and page answers 401`);

const LOGIN_PAGE = fs.readFileSync(path.join(__dirname, 'login.html'));
const library = new MusicFolder(musicFolder());

let loginFlagRaised = false;

function send(res, status, type, body, extraHeaders = {}) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function sendText(res, status, text, extraHeaders) {
  send(res, status, 'text/plain; charset=utf-8', text, extraHeaders);
}

function sendFlag(res) {
  sendText(res, 200, String(loginFlagRaised), CORS_HEADERS);
}

// The page plays these URLs as they are, so they carry the token themselves.
const tokenQuery = () => `?${TOKEN_PARAMETER}=${TOKEN.toString('latin1')}`;
const mediaUrl = (relative) =>
  BASE + MEDIA_PREFIX + relative.split('/').map(encodeURIComponent).join('/') + tokenQuery();
const generatedUrl = (id) => `${BASE}${GENERATED_PREFIX}${id}.wav${tokenQuery()}`;

async function sendTracks(res) {
  const found = await library.tracks();
  const fromFolder = found.length > 0;
  const tracks = fromFolder
    ? found.map(({ relative, ...track }) => ({ ...track, url: mediaUrl(relative) }))
    : generated.list().map(({ id, ...track }) => ({ ...track, url: generatedUrl(id) }));
  send(res, 200, 'application/json; charset=utf-8', JSON.stringify({ source: fromFolder ? 'folder' : 'generated', tracks }),
       CORS_HEADERS);
}

async function sendMedia(req, res, encoded) {
  let relative;
  try {
    relative = encoded.split('/').map(decodeURIComponent).join('/');
  } catch {
    return sendText(res, 400, 'bad request');
  }
  const file = await library.resolve(relative);
  if (!file) return sendText(res, 404, 'not found');
  return sendBytes(req, res, file, { 'Cache-Control': 'no-store' });
}

function sendGenerated(req, res, name) {
  const id = name.endsWith('.wav') ? name.slice(0, -4) : undefined;
  const buffer = id && generated.bytes(id);
  if (!buffer) return sendText(res, 404, 'not found');
  return sendBytes(req, res, { buffer, size: buffer.length, type: 'audio/wav' });
}

// Changing the flag takes a POST: a GET can be made by any link or image.
const FLAG_CHANGES = new Map([
  [`${FLAG_PATH}/raise`, true],
  [`${FLAG_PATH}/lower`, false],
]);

async function route(req, res) {
  // The raw path, not a parsed URL: "/media/x/../y" must reach the folder's
  // check as it was sent, not folded away first.
  const queryAt = req.url.indexOf('?');
  const pathname = queryAt < 0 ? req.url : req.url.slice(0, queryAt);
  const query = queryAt < 0 ? '' : req.url.slice(queryAt + 1);
  const reads = req.method === 'GET' || req.method === 'HEAD';

  if (!hostAllowed(req, PORT) || !originAllowed(req, PORT)) return sendText(res, 403, 'forbidden');
  if (req.method === 'OPTIONS') {
    // Only the player page's fetches are preflighted (the login page's are
    // same-origin, the host's are not a browser's).
    if (!preflightAllowed(req)) return sendText(res, 403, 'forbidden');
    res.writeHead(204, { ...PREFLIGHT_HEADERS, 'Content-Length': 0 });
    return res.end();
  }
  if (pathname === FLAG_PATH) {
    if (reads) return sendFlag(res);
    return sendText(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  }
  if (FLAG_CHANGES.has(pathname)) {
    if (req.method !== 'POST') return sendText(res, 405, 'method not allowed', { Allow: 'POST' });
    loginFlagRaised = FLAG_CHANGES.get(pathname);
    return sendFlag(res);
  }
  if (pathname === LOGIN_PATH) {
    if (!reads) return sendText(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
    // Shown in the host's own window only, never inside another site's frame.
    return send(res, 200, 'text/html; charset=utf-8', LOGIN_PAGE, {
      'Content-Security-Policy': "frame-ancestors 'none'",
      'X-Frame-Options': 'DENY',
    });
  }
  // Before anything that tells which paths exist.
  if (!tokenGiven(req, query, TOKEN)) return sendText(res, 401, 'unauthorized', CORS_HEADERS);
  if (!reads) return sendText(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  if (pathname === TRACKS_PATH) return sendTracks(res);
  if (pathname.startsWith(MEDIA_PREFIX)) return sendMedia(req, res, pathname.slice(MEDIA_PREFIX.length));
  if (pathname.startsWith(GENERATED_PREFIX)) return sendGenerated(req, res, pathname.slice(GENERATED_PREFIX.length));
  return sendText(res, 404, 'not found');
}

function failed(req, res, error) {
  console.error(`backend: ${req.method} failed: ${error.message}`);
  if (!res.headersSent) sendText(res, 400, 'bad request');
  else res.destroy();
}

const server = http.createServer({
  headersTimeout: HEADERS_TIMEOUT_MS,
  requestTimeout: REQUEST_TIMEOUT_MS,
  connectionsCheckingInterval: CHECK_TIMEOUTS_EVERY_MS,
}, (req, res) => {
  // Bodies carry nothing we use; drain them so keep-alive keeps working.
  req.resume();
  req.on('error', (error) => console.error(`backend: request error: ${error.message}`));
  route(req, res).catch((error) => failed(req, res, error));
});

server.keepAliveTimeout = KEEP_ALIVE_TIMEOUT_MS;
server.timeout = 0;
server.maxConnections = MAX_CONNECTIONS;

server.on('clientError', (error, socket) => {
  // Callers too slow to send a request are closed without a word: a
  // connection opened ahead of need and never used ends that way too.
  const timedOut = error.code === 'ERR_HTTP_REQUEST_TIMEOUT';
  if (!timedOut && error.code !== 'ECONNRESET') console.error(`backend: client error: ${error.message}`);
  const status = timedOut ? '408 Request Timeout' : '400 Bad Request';
  // As Node's own handler does: no status line into the middle of a response
  // already under way, and the socket closed at once, whatever the caller
  // sends after.
  if (socket.writable && !socket._httpMessage) socket.write(`HTTP/1.1 ${status}\r\nConnection: close\r\n\r\n`);
  socket.destroy();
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
