'use strict';

// Runs in a worker thread: reads one file's tags and embedded cover at a
// time with music-metadata. A file that makes the parser loop or allocate
// without end costs only this thread, which the main thread terminates
// (lib/tag-reader.js); the backend's own event loop never runs a parser.

const crypto = require('crypto');
const fs = require('fs');
const { parentPort, workerData } = require('worker_threads');

const { tagBudget } = workerData;

const COVER_TYPES = [
  { ext: 'jpg', test: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff },
  { ext: 'png', test: (b) => b.length > 8 && b.readUInt32BE(0) === 0x89504e47 && b.readUInt32BE(4) === 0x0d0a1a0a },
  { ext: 'webp', test: (b) => b.length > 12 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP' },
];

// The picture's own bytes decide what it is: a tag's MIME type is only what
// the tagging program wrote.
function coverOf(pictures) {
  const picture = (pictures || []).find((p) => p.type === 'Cover (front)') || (pictures || [])[0];
  if (!picture || !picture.data || picture.data.length === 0) return undefined;
  const bytes = Buffer.from(picture.data.buffer, picture.data.byteOffset, picture.data.byteLength);
  const kind = COVER_TYPES.find((type) => type.test(bytes));
  if (!kind) return undefined;
  const hash = crypto.createHash('sha256').update(bytes).digest('hex');
  return { name: `${hash}.${kind.ext}`, bytes: Uint8Array.from(bytes) };
}

// RIFF INFO chunks declare no encoding and are read as Latin-1; the tools
// that write them today write UTF-8, which such text then is whenever its
// bytes decode as UTF-8 at all.
function utf8Read(value) {
  if (!/[\u0080-\u00ff]/.test(value) || /[^\u0000-\u00ff]/.test(value)) return value;
  const decoded = Buffer.from(value, 'latin1').toString('utf8');
  return decoded.includes('\ufffd') ? value : decoded;
}

let fromRiff = false;
const text = (value) => (typeof value === 'string' ? (fromRiff ? utf8Read(value) : value).trim() : '');
const number = (value) => (Number.isInteger(value) && value > 0 ? value : null);

let modules;
async function load() {
  if (!modules) {
    const [metadata, tokenizers] = await Promise.all([import('music-metadata'), import('strtok3')]);
    modules = { metadata, tokenizers };
  }
  return modules;
}

class OverBudget extends Error {}

// Every byte the parser reads or peeks counts against the budget; a single
// read larger than it (a 16 MiB ID3 tag) is refused before it is allocated.
function budgeted(tokenizer, budget) {
  let spent = 0;
  const charge = (length) => {
    spent += length;
    if (spent > budget) throw new OverBudget();
  };
  for (const name of ['readBuffer', 'peekBuffer']) {
    const original = tokenizer[name].bind(tokenizer);
    tokenizer[name] = async (target, options) => {
      charge(options && Number.isInteger(options.length) ? options.length : target.length);
      return original(target, options);
    };
  }
  return tokenizer;
}

// Parsers ask for a few bytes at a time, tens of times a file. This thread
// does nothing else, so it reads synchronously (no trip through the thread
// pool per ask), and from whole blocks, a few kept: a small file costs one
// read.
const BLOCK = 64 << 10;
const BLOCKS_KEPT = 8;

function blockReader(fd) {
  const blocks = new Map();  // block number -> Buffer, oldest first
  const block = (n) => {
    let bytes = blocks.get(n);
    if (bytes) {
      blocks.delete(n);
    } else {
      bytes = Buffer.allocUnsafe(BLOCK);
      bytes = bytes.subarray(0, fs.readSync(fd, bytes, 0, BLOCK, n * BLOCK));
      if (blocks.size >= BLOCKS_KEPT) blocks.delete(blocks.keys().next().value);
    }
    blocks.set(n, bytes);
    return bytes;
  };
  // The file handle's methods that strtok3's file tokenizer uses.
  return {
    async read(target, offset, length, position) {
      // A large read is a read of the file: no point copying it through blocks.
      if (length > BLOCK * 2) return { bytesRead: fs.readSync(fd, target, offset, length, position), buffer: target };
      let done = 0;
      while (done < length) {
        const at = position + done;
        const bytes = block(Math.floor(at / BLOCK));
        const from = at % BLOCK;
        if (from >= bytes.length) break;
        const n = Math.min(length - done, bytes.length - from);
        bytes.copy(target, offset + done, from, from + n);
        done += n;
      }
      return { bytesRead: done, buffer: target };
    },
    async close() {
      fs.closeSync(fd);
    },
  };
}

function openTokenizer(tokenizers, file) {
  // Non-blocking: a FIFO named like a track must not hold the thread.
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) throw new Error('not a regular file');
    return new tokenizers.FileTokenizer(blockReader(fd), { fileInfo: { path: file, size: stat.size }, maxBufferSize: tagBudget });
  } catch (error) {
    fs.closeSync(fd);
    throw error;
  }
}

async function read(file) {
  const { metadata, tokenizers } = await load();
  let tokenizer;
  try {
    tokenizer = budgeted(openTokenizer(tokenizers, file), tagBudget);
    const found = await metadata.parseFromTokenizer(tokenizer, { duration: false });
    const { common, format } = found;
    fromRiff = format.container === 'WAVE';
    const cover = coverOf(common.picture);
    const { duration } = format;
    return {
      tags: {
        title: text(common.title),
        artist: text(common.artist) || (common.artists || []).map(text).filter(Boolean).join(', '),
        album: text(common.album),
        albumArtist: text(common.albumartist),
        disc: number(common.disk && common.disk.no),
        track: number(common.track && common.track.no),
        duration: Number.isFinite(duration) && duration > 0 ? Math.round(duration * 1000) / 1000 : null,
      },
      cover,
    };
  } catch (error) {
    if (error instanceof OverBudget || (error && error.name === 'BufferSizeError')) return { skipped: 'too-large' };
    // A file music-metadata cannot make sense of is still a file the user
    // put there: listed by its name.
    return { skipped: 'unreadable' };
  } finally {
    if (tokenizer) await tokenizer.close().catch(() => {});
  }
}

// Ready once the parser is loaded: the reader counts a file's time budget
// from here, not from the worker's start, which a busy machine can make long.
load().then(() => parentPort.postMessage({ ready: true }), () => parentPort.postMessage({ ready: true }));

parentPort.on('message', async ({ id, file }) => {
  const result = await read(file);
  const transfer = result.cover ? [result.cover.bytes.buffer] : [];
  parentPort.postMessage({ id, ...result }, transfer);
});
