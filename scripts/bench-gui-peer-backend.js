'use strict';

// The backend as the benchmarks' peer runs it:
//   tavro-runtime-alone scripts/bench-gui-peer-backend.js .../nodejs-project/main.js
// It polls the login flag from inside its own process, as the host polls it
// from inside its own (GET /__qishui-open-flag every 1.5 s), so that both
// sides carry the same poll at the same cost and no outside poller is needed.
//
// The peer's browser opens the page from file://, so the page's requests
// carry "Origin: null" where the host's carry its own scheme's origin, and
// the page has no backend token, which the host gives only its own
// documents. The backend answers only the host's page; this answers the
// peer's page as the backend answers the host's (its requests count as
// holding the token) and then runs main.js unchanged. Without it the peer's
// page never gets its track list: it retries every second for the whole run
// and never loads a track.

const crypto = require('crypto');
const http = require('http');
const path = require('path');

const main = path.resolve(process.argv[2]);
const callersPath = require.resolve(path.join(path.dirname(main), 'lib', 'callers.js'));
const callers = require(callersPath);
const FILE_ORIGIN = 'null';

// A token of the run, as the host makes one: the track list's media URLs
// carry it to the peer's <audio> element. Never printed.
if (!process.env.TAVRO_BACKEND_TOKEN) process.env.TAVRO_BACKEND_TOKEN = crypto.randomBytes(16).toString('hex');

require.cache[callersPath].exports = {
  ...callers,
  originAllowed: (req, port) => req.headers.origin === FILE_ORIGIN || callers.originAllowed(req, port),
  tokenGiven: (req, query, token) => req.headers.origin === FILE_ORIGIN || callers.tokenGiven(req, query, token),
  CORS_HEADERS: Object.freeze({ 'Access-Control-Allow-Origin': FILE_ORIGIN }),
};

// main.js sees the arguments it would see run alone.
process.argv.splice(1, 1);
require(main);

// The host's poll: a fresh connection each time, the body read and dropped.
const FLAG_POLL_MS = 1500;
const port = Number(process.env.TAVRO_BACKEND_PORT) || 3213;
setInterval(() => {
  http.get({ host: '127.0.0.1', port, path: '/__qishui-open-flag', agent: false }, (res) => res.resume()).on('error', () => {});
}, FLAG_POLL_MS);
