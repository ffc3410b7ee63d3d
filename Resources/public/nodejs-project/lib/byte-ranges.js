'use strict';

// Sends a file or an in-memory buffer with HTTP byte ranges, which the audio
// element uses to seek: one range of "bytes=" gives 206 with Content-Range,
// no (or an unreadable) Range header gives the whole body with 200, and a
// range that lies past the end gives 416.

const fs = require('fs');

// The one range asked for, as { start, end } (inclusive), 'unsatisfiable', or
// undefined for the whole body. Several ranges are served as the whole body.
function parseRange(header, size) {
  if (typeof header !== 'string') return undefined;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return undefined;
  let start;
  let end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
    if (match[2] !== '' && Number(match[2]) < start) return undefined;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

// `source` is { size, type, path } for a file or { size, type, buffer }.
function sendBytes(req, res, source, extraHeaders = {}) {
  const headers = { 'Content-Type': source.type, 'Accept-Ranges': 'bytes', ...extraHeaders };
  const range = parseRange(req.headers.range, source.size);
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${source.size}`, 'Content-Length': 0 });
    return res.end();
  }
  const { start, end } = range || { start: 0, end: source.size - 1 };
  const length = Math.max(0, end - start + 1);
  headers['Content-Length'] = length;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${source.size}`;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD' || length === 0) return res.end();
  if (source.buffer) return res.end(source.buffer.subarray(start, end + 1));
  const stream = fs.createReadStream(source.path, { start, end });
  stream.on('error', () => res.destroy());
  res.on('close', () => stream.destroy());
  return stream.pipe(res);
}

module.exports = { parseRange, sendBytes };
