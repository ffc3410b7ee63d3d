'use strict';

// Who may talk to the backend. It listens on loopback, where every local
// process and every web page open in any local browser can reach it; only the
// host (which sends no Origin), the player page and the backend's own pages
// are answered.

const APP_ORIGIN = 'tavro-app://localhost';

function ownOrigin(port) {
  return `http://127.0.0.1:${port}`;
}

// A page from another site that got a name of its own to resolve to 127.0.0.1
// (DNS rebinding) would be same-origin with us; its requests name that site in
// Host, so only the loopback names are taken.
function hostAllowed(req, port) {
  const host = req.headers.host;
  return host === `127.0.0.1:${port}` || host === `localhost:${port}`;
}

function originAllowed(req, port) {
  const origin = req.headers.origin;
  return origin === undefined || origin === APP_ORIGIN || origin === ownOrigin(port);
}

// The player page reads the backend's answers from its own origin; nobody
// else is told they may.
const CORS_HEADERS = Object.freeze({ 'Access-Control-Allow-Origin': APP_ORIGIN });

module.exports = { APP_ORIGIN, CORS_HEADERS, hostAllowed, originAllowed };
