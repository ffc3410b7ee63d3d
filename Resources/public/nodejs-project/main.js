'use strict';

// Local backend for the player page: the library of the user's music folder
// (its tags and covers, kept in an index across runs; tones of its own when
// the folder is empty), the files the user opens from elsewhere, the "open
// the sign-in" flag that the host polls, and the stand-in sign-in page.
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
const { mimeType } = require('./lib/music-folder');
const { MusicFolder, musicFolder } = require('./lib/music-folder');
const { Library, titleOf } = require('./lib/library');
const { TagReader } = require('./lib/tag-reader');
const { Covers } = require('./lib/covers');
const generated = require('./lib/generated-tracks');
const { backendPort } = require('./lib/settings');

const HOST = '127.0.0.1';
const { port: PORT, problem: portProblem } = backendPort();
if (portProblem) console.error(`backend: ${portProblem}`);
const BASE = `http://${HOST}:${PORT}`;
const FLAG_PATH = '/__qishui-open-flag';
const LOGIN_PATH = '/qishui-login/login.html';
const TRACKS_PATH = '/api/tracks';
const STATUS_PATH = '/api/library/status';
const OPEN_PATH = '/api/open';
const COVERS_PREFIX = '/covers/';
const OPENED_PREFIX = '/opened/';
const GENERATED_PREFIX = '/generated/';
// A page of the list; asked for more, a caller gets this many. Large enough
// that a page fetches 20,000 tracks in a handful of requests.
const MAX_PAGE = 5000;
// Paths of files the user chose, as JSON: room for a thousand long ones.
const MAX_OPEN_BODY_BYTES = 1 << 20;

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
// Where the index and the covers are kept; without it, in memory for this run.
const DATA_DIR = process.env.TAVRO_DATA_DIR ? path.resolve(process.env.TAVRO_DATA_DIR) : undefined;
const library = new Library({
  folder: new MusicFolder(musicFolder()),
  dataDir: DATA_DIR,
  reader: new TagReader(),
  covers: new Covers(DATA_DIR),
});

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
// Built once: every track of every page ends with it.
const TOKEN_QUERY = TOKEN ? `?${TOKEN_PARAMETER}=${TOKEN.toString('latin1')}` : '';
const MEDIA_BASE = BASE + MEDIA_PREFIX;
const mediaUrl = (relative) => MEDIA_BASE + relative.split('/').map(encodeURIComponent).join('/') + TOKEN_QUERY;
const generatedUrl = (id) => `${BASE}${GENERATED_PREFIX}${id}.wav${TOKEN_QUERY}`;
const coverUrl = (name) => (name ? `${BASE}${COVERS_PREFIX}${name}${TOKEN_QUERY}` : null);
const openedUrl = (entry) => `${BASE}${OPENED_PREFIX}${entry.id}/${encodeURIComponent(entry.relative)}${TOKEN_QUERY}`;

function trackOf(entry, key, url) {
  return {
    key,
    title: titleOf(entry),
    artist: entry.artist,
    album: entry.album,
    albumArtist: entry.albumArtist,
    disc: entry.disc,
    track: entry.track,
    duration: entry.duration,
    artwork: coverUrl(entry.cover),
    url,
    type: mimeType(entry.relative),
  };
}

const folderTrack = (entry) => trackOf(entry, `music:${entry.relative}`, mediaUrl(entry.relative));
const openedTrack = (entry) => trackOf(entry, `opened:${entry.id}`, openedUrl(entry));

function generatedTracks() {
  return generated.list().map(({ id, ...track }) => ({
    ...track, albumArtist: '', disc: null, track: null, artwork: null, url: generatedUrl(id),
  }));
}

function sendJson(res, value) {
  send(res, 200, 'application/json; charset=utf-8', JSON.stringify(value), CORS_HEADERS);
}

// A whole number from the query, or undefined when it is absent or not one.
function whole(params, name) {
  if (!params.has(name)) return undefined;
  const value = Number(params.get(name));
  return Number.isSafeInteger(value) && value >= 0 ? value : NaN;
}

// With offset/limit a page of the list, at once, while a scan may still be
// under way. Without them the whole list, which on a first scan (no index
// to start from) waits for the scan to end: a caller asking for everything
// once would otherwise take a part of it for the whole.
async function sendTracks(res, query) {
  const params = new URLSearchParams(query);
  const offset = whole(params, 'offset');
  const limit = whole(params, 'limit');
  if (Number.isNaN(offset) || Number.isNaN(limit)) return sendText(res, 400, 'bad request', CORS_HEADERS);
  const paged = offset !== undefined || limit !== undefined;
  await libraryStarted;
  if (!paged && !library.fromIndex) await library.firstScan;
  const status = library.status();
  const all = status.source === 'folder' ? library.sorted() : generatedTracks();
  const from = Math.min(offset || 0, all.length);
  const to = paged ? Math.min(all.length, from + Math.min(limit === undefined ? MAX_PAGE : limit, MAX_PAGE)) : all.length;
  if (paged && status.source === 'folder') library.pageServed();
  const slice = all.slice(from, to);
  const tracks = status.source === 'folder' ? slice.map(folderTrack) : slice;
  return sendJson(res, { ...status, total: all.length, offset: from, tracks });
}

async function sendStatus(res) {
  await libraryStarted;
  const status = library.status();
  if (status.source === 'generated') status.total = generated.list().length;
  return sendJson(res, status);
}

async function sendCover(req, res, name) {
  const cover = await library.covers.get(name);
  if (!cover) return sendText(res, 404, 'not found');
  // Named by the hash of its bytes: a name never changes what it shows.
  return sendBytes(req, res, cover, { 'Cache-Control': 'public, max-age=31536000, immutable', ...CORS_HEADERS });
}

async function sendOpened(req, res, rest) {
  const id = rest.slice(0, rest.indexOf('/'));
  const file = id && await library.openedFile(id);
  if (!file) return sendText(res, 404, 'not found');
  return sendBytes(req, res, file, { 'Cache-Control': 'no-store' });
}

// The body of a POST, up to `limit` bytes; undefined when it is larger.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        resolve(undefined);
        req.removeAllListeners('data');
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

async function openFiles(req, res) {
  const body = await readBody(req, MAX_OPEN_BODY_BYTES);
  if (body === undefined) return sendText(res, 413, 'too large', { ...CORS_HEADERS, Connection: 'close' });
  let paths;
  try {
    ({ paths } = JSON.parse(body.toString('utf8')));
  } catch {
    return sendText(res, 400, 'bad request', CORS_HEADERS);
  }
  if (!Array.isArray(paths)) return sendText(res, 400, 'bad request', CORS_HEADERS);
  const { added, refused } = await library.open(paths);
  return sendJson(res, { tracks: added.map(openedTrack), refused });
}

async function sendMedia(req, res, encoded) {
  let relative;
  try {
    relative = encoded.split('/').map(decodeURIComponent).join('/');
  } catch {
    return sendText(res, 400, 'bad request');
  }
  const file = await library.folder.resolve(relative);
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
  if (pathname === OPEN_PATH) {
    if (req.method !== 'POST') return sendText(res, 405, 'method not allowed', { Allow: 'POST' });
    return openFiles(req, res);
  }
  if (!reads) return sendText(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  if (pathname === TRACKS_PATH) return sendTracks(res, query);
  if (pathname === STATUS_PATH) return sendStatus(res);
  if (pathname.startsWith(COVERS_PREFIX)) return sendCover(req, res, pathname.slice(COVERS_PREFIX.length));
  if (pathname.startsWith(OPENED_PREFIX)) return sendOpened(req, res, pathname.slice(OPENED_PREFIX.length));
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
  // Only the opened files' list is read from a body; the others are drained
  // so keep-alive keeps working.
  if (req.url.split('?')[0] !== OPEN_PATH) req.resume();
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

// The stored index is read while the server already answers the flag; the
// list waits for it (moments), never for the scan that follows.
const libraryStarted = library.start().catch((error) => console.error(`backend: the library did not start: ${error.message}`));
