'use strict';

// Title, artist, album and duration of an audio file, read from its own tags:
// ID3v2 (and ID3v1) with the MPEG frame headers for MP3, Vorbis comments in
// FLAC and Ogg (Vorbis, Opus), the INFO list of WAV. Only the parts of a file
// that hold them are read. Anything missing or malformed is left out; nothing
// here throws for a bad file.

const fs = require('fs');

const HEAD_BYTES = 256 * 1024;
const TAIL_BYTES = 64 * 1024;
const MAX_TAG_BYTES = 16 * 1024 * 1024;

async function readAt(handle, position, length) {
  const buffer = Buffer.alloc(Math.max(0, length));
  const { bytesRead } = await handle.read(buffer, 0, buffer.length, position);
  return buffer.subarray(0, bytesRead);
}

function clean(text) {
  const value = text.replace(/\0+$/, '').trim();
  return value === '' ? undefined : value;
}

function decodeText(bytes, encoding) {
  switch (encoding) {
    case 0: return bytes.toString('latin1');
    case 1: {  // UTF-16 with a byte-order mark
      if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return swap16(bytes.subarray(2)).toString('utf16le');
      if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return bytes.subarray(2).toString('utf16le');
      return bytes.toString('utf16le');
    }
    case 2: return swap16(bytes).toString('utf16le');
    default: return bytes.toString('utf8');
  }
}

function swap16(bytes) {
  const copy = Buffer.from(bytes.subarray(0, bytes.length & ~1));
  return copy.swap16();
}

// Text frames may hold several values separated by NULs; the first is shown.
function firstValue(text) {
  return clean(text.split('\0').find((part) => part.trim() !== '') || '');
}

const syncsafe = (b, at) => ((b[at] & 0x7f) << 21) | ((b[at + 1] & 0x7f) << 14) | ((b[at + 2] & 0x7f) << 7) | (b[at + 3] & 0x7f);

function id3v2Size(head) {
  if (head.length < 10 || head.toString('latin1', 0, 3) !== 'ID3') return 0;
  const footer = head[5] & 0x10 ? 10 : 0;
  return 10 + syncsafe(head, 6) + footer;
}

function undoUnsynchronisation(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i++) {
    out.push(bytes[i]);
    if (bytes[i] === 0xff && bytes[i + 1] === 0x00) i++;
  }
  return Buffer.from(out);
}

const ID3_FIELDS = {
  TIT2: 'title', TT2: 'title', TPE1: 'artist', TP1: 'artist', TALB: 'album', TAL: 'album', TLEN: 'length', TLE: 'length',
};

function parseId3v2(tag) {
  const found = {};
  const major = tag[3];
  const flags = tag[5];
  let body = tag.subarray(10);
  if (major < 4 && flags & 0x80) body = undoUnsynchronisation(body);
  let at = 0;
  if (flags & 0x40 && major >= 3) at = major === 4 ? syncsafe(body, 0) : body.readUInt32BE(0) + 4;
  const idLength = major === 2 ? 3 : 4;
  const headerLength = major === 2 ? 6 : 10;
  while (at + headerLength <= body.length) {
    const id = body.toString('latin1', at, at + idLength);
    if (!/^[A-Z0-9]+$/.test(id)) break;  // padding
    let size;
    if (major === 2) size = body.readUIntBE(at + 3, 3);
    else if (major === 4) size = syncsafe(body, at + 4);
    else size = body.readUInt32BE(at + 4);
    const frameFlags = major === 2 ? 0 : body.readUInt16BE(at + 8);
    let data = body.subarray(at + headerLength, at + headerLength + size);
    at += headerLength + size;
    const field = ID3_FIELDS[id];
    if (!field || data.length < 1) continue;
    if (major === 4) {
      if (frameFlags & 0x000c) continue;  // compressed or encrypted
      if (frameFlags & 0x0001) data = data.subarray(4);  // data length indicator
      if (frameFlags & 0x0002) data = undoUnsynchronisation(data);
    }
    const value = firstValue(decodeText(data.subarray(1), data[0]));
    if (value !== undefined && found[field] === undefined) found[field] = value;
  }
  const tags = { title: found.title, artist: found.artist, album: found.album };
  const ms = Number(found.length);
  if (Number.isFinite(ms) && ms > 0) tags.duration = ms / 1000;
  return tags;
}

function parseId3v1(tail) {
  if (tail.length < 128) return {};
  const tag = tail.subarray(tail.length - 128);
  if (tag.toString('latin1', 0, 3) !== 'TAG') return {};
  const field = (from, to) => clean(tag.toString('latin1', from, to));
  return { title: field(3, 33), artist: field(33, 63), album: field(63, 93) };
}

const MPEG_BITRATES = {  // kbit/s by [version 1 or 2][layer][index]
  1: { 1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
       2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
       3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] },
  2: { 1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
       2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
       3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160] },
};
const MPEG_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

function mpegFrame(b, at) {
  if (b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (b[at + 1] >> 3) & 3;
  const layer = 4 - ((b[at + 1] >> 1) & 3);
  const bitrateIndex = b[at + 2] >> 4;
  const rateIndex = (b[at + 2] >> 2) & 3;
  if (versionBits === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const version = versionBits === 3 ? 1 : 2;
  const mono = b[at + 3] >> 6 === 3;
  const samples = layer === 1 ? 384 : layer === 3 && version === 2 ? 576 : 1152;
  return { version, layer, mono, samples, bitrate: MPEG_BITRATES[version][layer][bitrateIndex] * 1000,
           sampleRate: MPEG_RATES[versionBits][rateIndex] };
}

function frameLength(frame, padding) {
  if (frame.layer === 1) return (Math.floor((12 * frame.bitrate) / frame.sampleRate) + padding) * 4;
  const perSample = frame.layer === 3 && frame.version === 2 ? 72 : 144;
  return Math.floor((perSample * frame.bitrate) / frame.sampleRate) + padding;
}

// Xing/Info or VBRI headers count the frames of a variable bit rate file.
// Without one, the frames read from the head are counted: all of them for a
// short file, otherwise their mean bit rate is taken for the rest.
function mpegDuration(head, audioStart, fileSize) {
  let at = audioStart;
  while (at + 4 <= head.length && at < audioStart + 64 * 1024 && !mpegFrame(head, at)) at++;
  const first = mpegFrame(head, at);
  if (!first) return undefined;
  const sideInfo = first.version === 1 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
  const xing = at + 4 + sideInfo;
  const marker = head.toString('latin1', xing, xing + 4);
  if ((marker === 'Xing' || marker === 'Info') && xing + 12 <= head.length && head.readUInt32BE(xing + 4) & 1) {
    return (head.readUInt32BE(xing + 8) * first.samples) / first.sampleRate;
  }
  if (head.toString('latin1', at + 36, at + 40) === 'VBRI' && at + 50 <= head.length) {
    return (head.readUInt32BE(at + 46) * first.samples) / first.sampleRate;
  }
  const start = at;
  let seconds = 0;
  for (let frame = first; frame; frame = mpegFrame(head, at)) {
    const length = frameLength(frame, (head[at + 2] >> 1) & 1);
    if (length < 4 || at + length > head.length) break;
    seconds += frame.samples / frame.sampleRate;
    at += length;
  }
  if (at === start) return ((fileSize - start) * 8) / first.bitrate;
  const audioBytes = fileSize - start - (head.length >= fileSize ? fileSize - at : 0);
  return (seconds * audioBytes) / (at - start);
}

// "KEY=value" comments shared by FLAC and Ogg; `at` points at the vendor length.
function parseVorbisComments(b, at = 0) {
  const tags = {};
  try {
    at += 4 + b.readUInt32LE(at);
    const count = b.readUInt32LE(at);
    at += 4;
    for (let i = 0; i < count && at + 4 <= b.length; i++) {
      const length = b.readUInt32LE(at);
      const text = b.toString('utf8', at + 4, Math.min(b.length, at + 4 + length));
      at += 4 + length;
      const eq = text.indexOf('=');
      if (eq < 0) continue;
      const key = text.slice(0, eq).toUpperCase();
      const field = { TITLE: 'title', ARTIST: 'artist', ALBUM: 'album' }[key];
      if (field && tags[field] === undefined) tags[field] = clean(text.slice(eq + 1));
    }
  } catch {
    // A comment block cut short keeps what was read before the cut.
  }
  return tags;
}

async function parseFlac(handle, start) {
  const tags = {};
  let at = start + 4;
  for (let blocks = 0; blocks < 128; blocks++) {
    const header = await readAt(handle, at, 4);
    if (header.length < 4) break;
    const type = header[0] & 0x7f;
    const length = header.readUIntBE(1, 3);
    if (type === 0 && length >= 18) {
      const info = await readAt(handle, at + 4, 18);
      const sampleRate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4);
      const total = (info[13] & 0x0f) * 2 ** 32 + info.readUInt32BE(14);
      if (sampleRate > 0 && total > 0) tags.duration = total / sampleRate;
    } else if (type === 4) {
      Object.assign(tags, parseVorbisComments(await readAt(handle, at + 4, Math.min(length, MAX_TAG_BYTES))));
    }
    at += 4 + length;
    if (header[0] & 0x80) break;
  }
  return tags;
}

// The first two packets of the first logical stream, from the pages at the
// head of the file.
function oggPackets(head) {
  const packets = [];
  let current = [];
  let serial;
  let at = 0;
  while (at + 27 <= head.length && packets.length < 2) {
    if (head.toString('latin1', at, at + 4) !== 'OggS') break;
    const pageSerial = head.readUInt32LE(at + 14);
    const segments = head[at + 26];
    let data = at + 27 + segments;
    if (serial === undefined) serial = pageSerial;
    for (let i = 0; i < segments; i++) {
      const lacing = head[at + 27 + i];
      if (pageSerial === serial) current.push(head.subarray(data, data + lacing));
      data += lacing;
      if (lacing < 255 && pageSerial === serial) {
        packets.push(Buffer.concat(current));
        current = [];
        if (packets.length === 2) break;
      }
    }
    at = data;
  }
  if (packets.length < 2 && current.length) packets.push(Buffer.concat(current));  // a comment packet cut short
  return { packets, serial };
}

function lastGranule(tail, serial) {
  for (let at = tail.lastIndexOf('OggS'); at >= 0; at = tail.lastIndexOf('OggS', at - 1)) {
    if (at + 27 > tail.length || tail.readUInt32LE(at + 14) !== serial) continue;
    const granule = tail.readBigInt64LE(at + 6);
    if (granule >= 0n) return Number(granule);
  }
  return undefined;
}

function parseOgg(head, tail) {
  const { packets, serial } = oggPackets(head);
  const [first, second] = packets;
  if (!first) return {};
  let tags = {};
  let rate;
  let skip = 0;
  if (first.toString('latin1', 0, 7) === '\x01vorbis' && first.length >= 16) {
    rate = first.readUInt32LE(12);
    if (second && second.toString('latin1', 0, 7) === '\x03vorbis') tags = parseVorbisComments(second, 7);
  } else if (first.toString('latin1', 0, 8) === 'OpusHead' && first.length >= 12) {
    rate = 48000;  // Opus granules always count 48 kHz samples
    skip = first.readUInt16LE(10);
    if (second && second.toString('latin1', 0, 8) === 'OpusTags') tags = parseVorbisComments(second, 8);
  }
  const granule = lastGranule(tail, serial);
  if (rate && granule !== undefined && granule > skip) tags.duration = (granule - skip) / rate;
  return tags;
}

async function parseWav(handle, size) {
  const tags = {};
  let byteRate;
  let at = 12;
  for (let chunks = 0; chunks < 64 && at + 8 <= size; chunks++) {
    const header = await readAt(handle, at, 8);
    if (header.length < 8) break;
    const id = header.toString('latin1', 0, 4);
    const length = header.readUInt32LE(4);
    if (id === 'fmt ' && length >= 16) {
      byteRate = (await readAt(handle, at + 8, 16)).readUInt32LE(8);
    } else if (id === 'data' && byteRate) {
      tags.duration = Math.min(length, size - at - 8) / byteRate;
    } else if (id === 'LIST' && length >= 4) {
      const list = await readAt(handle, at + 8, Math.min(length, MAX_TAG_BYTES));
      if (list.toString('latin1', 0, 4) === 'INFO') {
        for (let i = 4; i + 8 <= list.length;) {
          const sub = list.toString('latin1', i, i + 4);
          const subLength = list.readUInt32LE(i + 4);
          const field = { INAM: 'title', IART: 'artist', IPRD: 'album' }[sub];
          if (field) tags[field] = clean(list.toString('utf8', i + 8, Math.min(list.length, i + 8 + subLength)));
          i += 8 + subLength + (subLength & 1);
        }
      }
    }
    at += 8 + length + (length & 1);
  }
  return tags;
}

// Tags found in the file; keys are left out where the file says nothing.
// `mpeg` says the file should hold MPEG audio frames (an .mp3).
async function readTags(file, { mpeg = false } = {}) {
  const handle = await fs.promises.open(file, 'r');
  try {
    const { size } = await handle.stat();
    let head = await readAt(handle, 0, HEAD_BYTES);
    const magic = head.toString('latin1', 0, 4);
    if (magic === 'RIFF' && head.toString('latin1', 8, 12) === 'WAVE') return await parseWav(handle, size);
    if (magic === 'OggS') return parseOgg(head, await readAt(handle, Math.max(0, size - TAIL_BYTES), TAIL_BYTES));

    const id3Size = Math.min(id3v2Size(head), MAX_TAG_BYTES);
    if (id3Size > head.length) head = await readAt(handle, 0, id3Size + HEAD_BYTES);
    if (head.toString('latin1', id3Size, id3Size + 4) === 'fLaC') return await parseFlac(handle, id3Size);
    const tags = id3Size ? parseId3v2(head.subarray(0, id3Size)) : {};
    const fallback = parseId3v1(await readAt(handle, Math.max(0, size - 128), 128));
    for (const key of ['title', 'artist', 'album']) if (tags[key] === undefined) tags[key] = fallback[key];
    if (tags.duration === undefined && mpeg) tags.duration = mpegDuration(head, id3Size, size);
    return tags;
  } finally {
    await handle.close();
  }
}

module.exports = { readTags };
