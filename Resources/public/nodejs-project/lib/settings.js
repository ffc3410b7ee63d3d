'use strict';

// The port the host gives the backend (TAVRO_BACKEND_PORT); without one, or
// with one that is not a port, the one the host used before it said.

const PORT_VARIABLE = 'TAVRO_BACKEND_PORT';
const DEFAULT_PORT = 3213;

function backendPort(env = process.env) {
  const value = env[PORT_VARIABLE];
  if (value === undefined || value === '') return { port: DEFAULT_PORT };
  const port = Number(value);
  if (!/^[0-9]+$/.test(value) || port < 1 || port > 65535) {
    return { port: DEFAULT_PORT, problem: `${PORT_VARIABLE} is not a port number; listening on ${DEFAULT_PORT}` };
  }
  return { port };
}

module.exports = { backendPort, DEFAULT_PORT };
