'use strict';

// Who may talk to the backend. It listens on loopback, where every local
// process (another user's included) and every web page open in any local
// browser can reach it. Only the host (which sends no Origin), the player
// page and the backend's own pages get past the origin rules, and past them
// only a caller holding this run's token reaches the music.

const crypto = require('crypto');

const APP_ORIGIN = 'tavro-app://localhost';
const TOKEN_VARIABLE = 'TAVRO_BACKEND_TOKEN';
const TOKEN_HEADER = 'x-tavro-token';
const TOKEN_PARAMETER = 'token';
const TOKEN_FORM = /^[0-9a-f]{32}$/;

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

// The host makes a token per run and hands it over in the environment. Without
// one (an older host, `node main.js` by hand) there is no token that could
// match: the backend fails closed rather than make one up, which it would
// have to print for anyone to use. The value itself is never printed.
function runToken(env = process.env) {
  const value = env[TOKEN_VARIABLE];
  if (value === undefined || value === '') {
    return { problem: `${TOKEN_VARIABLE} is not set` };
  }
  if (!TOKEN_FORM.test(value)) {
    return { problem: `${TOKEN_VARIABLE} is not 32 lowercase hexadecimal characters` };
  }
  return { token: Buffer.from(value, 'latin1') };
}

function sameSecret(given, token) {
  if (typeof given !== 'string') return false;
  const bytes = Buffer.from(given, 'latin1');
  // The length is no secret (every token has 32 characters); the bytes are.
  return bytes.length === token.length && crypto.timingSafeEqual(bytes, token);
}

// The token comes as a header from the page's own fetches, or in the query
// of the media URLs the track list hands out, which an <audio> element
// fetches without headers of ours.
function tokenGiven(req, query, token) {
  if (!token) return false;
  const inHeader = sameSecret(req.headers[TOKEN_HEADER], token);
  const inQuery = new URLSearchParams(query).getAll(TOKEN_PARAMETER).some((value) => sameSecret(value, token));
  return inHeader || inQuery;
}

// The player page reads the backend's answers from its own origin; nobody
// else is told they may.
const CORS_HEADERS = Object.freeze({ 'Access-Control-Allow-Origin': APP_ORIGIN });

// The token header makes the page's fetches preflighted (and a JSON body's
// Content-Type, POST /api/open's); the answer is kept by the engine for a
// while, not asked again before every request.
const PREFLIGHT_HEADERS = Object.freeze({
  ...CORS_HEADERS,
  'Access-Control-Allow-Methods': 'GET, HEAD, POST',
  'Access-Control-Allow-Headers': 'X-Tavro-Token, Content-Type',
  'Access-Control-Max-Age': '600',
});

function preflightAllowed(req) {
  return req.headers.origin === APP_ORIGIN;
}

module.exports = {
  APP_ORIGIN,
  CORS_HEADERS,
  PREFLIGHT_HEADERS,
  TOKEN_PARAMETER,
  hostAllowed,
  originAllowed,
  preflightAllowed,
  runToken,
  tokenGiven,
};
