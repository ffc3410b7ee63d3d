'use strict';

// The backend as bench-gui's peer runs it:
//   tavro-runtime-alone scripts/bench-gui-peer-backend.js .../nodejs-project/main.js
// The peer's browser opens the page from file://, so the page's requests
// carry "Origin: null" where the host's carry its own scheme's origin, and
// the page has no backend token, which the host gives only its own
// documents. The backend answers only the host's page; this answers the
// peer's page as the backend answers the host's (its requests count as
// holding the token) and then runs main.js unchanged. Without it the peer's
// page never gets its track list: it retries every second for the whole run
// and never loads a track.

const crypto = require('crypto');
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
