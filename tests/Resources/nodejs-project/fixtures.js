'use strict';

// Files for the backend's tests, made where the test runs: tagged tracks
// encoded by GStreamer (gst-launch-1.0), covers put in by hand, and the
// hostile files the tag reader has to survive.

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Encoders by extension, as gst-launch-1.0 elements after the tags.
const ENCODERS = {
  flac: ['flacenc'],
  mp3: ['lamemp3enc', '!', 'xingmux', '!', 'id3v2mux'],
  ogg: ['vorbisenc', '!', 'oggmux'],
  opus: ['audioresample', '!', 'opusenc', '!', 'oggmux'],
  m4a: ['voaacenc', '!', 'mp4mux'],
  wav: ['wavenc'],
};

function hasElement(name) {
  try {
    execFileSync('gst-inspect-1.0', ['--exists', name], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Whether this machine can make a file of the extension; the elements it
// lacks otherwise.
function missingFor(ext) {
  return ENCODERS[ext].filter((part) => part !== '!' && !hasElement(part));
}

const TAG_NAMES = { title: 'title', artist: 'artist', album: 'album', albumArtist: 'album-artist',
  track: 'track-number', disc: 'album-disc-number' };

// A short tone with the given tags, encoded for the file's extension.
function writeTagged(file, tags = {}, { buffers = 20 } = {}) {
  const ext = path.extname(file).slice(1);
  const parts = Object.entries(tags).map(([name, value]) =>
    (typeof value === 'number' ? `${TAG_NAMES[name]}=(uint)${value}` : `${TAG_NAMES[name]}=\\"${value}\\"`));
  const args = ['-q', 'audiotestsrc', `num-buffers=${buffers}`, '!', 'audioconvert', '!'];
  // gst-launch reads the value as one quoted string holding quoted tags.
  if (parts.length > 0) args.push('taginject', `tags="${parts.join(',')}"`, '!');
  args.push(...ENCODERS[ext], '!', 'filesink', `location=${file}`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('gst-launch-1.0', args, { stdio: 'ignore' });
  if (ext === 'm4a') liftMp4Tags(file);
}

// Boxes of an MP4 buffer between `from` and `to`: [{ type, start, end }].
function boxes(buffer, from = 0, to = buffer.length) {
  const found = [];
  for (let at = from; at + 8 <= to;) {
    const size = buffer.readUInt32BE(at);
    if (size < 8 || at + size > to) break;
    found.push({ type: buffer.toString('latin1', at + 4, at + 8), start: at, end: at + size });
    at += size;
  }
  return found;
}

function box(type, ...contents) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + contents.reduce((n, c) => n + c.length, 0), 0);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, ...contents]);
}

// GStreamer's mp4mux keeps the tags in the track's udta, where iTunes and
// the tools people tag with do not; they are moved to the movie's udta, as
// those write them. The movie box follows the audio, so no offset moves.
function liftMp4Tags(file) {
  const data = fs.readFileSync(file);
  const moov = boxes(data).find((b) => b.type === 'moov');
  const children = boxes(data, moov.start + 8, moov.end);
  const trak = children.find((b) => b.type === 'trak');
  const trakChildren = boxes(data, trak.start + 8, trak.end);
  const tags = trakChildren.find((b) => b.type === 'udta');
  if (!tags) return;
  const newTrak = box('trak', ...trakChildren.filter((b) => b !== tags).map((b) => data.subarray(b.start, b.end)));
  const kept = children.filter((b) => b.type !== 'udta').map((b) => (b === trak ? newTrak : data.subarray(b.start, b.end)));
  const newMoov = box('moov', ...kept, data.subarray(tags.start, tags.end));
  fs.writeFileSync(file, Buffer.concat([data.subarray(0, moov.start), newMoov, data.subarray(moov.end)]));
}

// ID3v2.3 sizes are "synchsafe": seven bits a byte.
function synchsafe(n) {
  return Buffer.from([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]);
}

function id3Frame(id, body) {
  const head = Buffer.alloc(10);
  head.write(id, 0, 'latin1');
  head.writeUInt32BE(body.length, 4);
  return Buffer.concat([head, body]);
}

// An ID3v2.3 tag: a title, an APIC cover when given, and `padding` bytes of
// padding (how a tag of any size is made cheaply).
function id3Tag({ title, cover, padding = 0 }) {
  const frames = [];
  if (title) frames.push(id3Frame('TIT2', Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(title, 'utf16le')])));
  if (cover) {
    frames.push(id3Frame('APIC', Buffer.concat([Buffer.from([0]), Buffer.from('image/png\0', 'latin1'),
      Buffer.from([3, 0]), cover])));
  }
  const body = Buffer.concat([...frames, Buffer.alloc(padding)]);
  return Buffer.concat([Buffer.from('ID3\x03\x00\x00', 'latin1'), synchsafe(body.length), body]);
}

// MPEG-1 layer III frames of silence (128 kbit/s, 44.1 kHz): enough for a
// parser to find audio after a tag.
function mpegFrames(count = 8) {
  const frame = Buffer.alloc(417);
  frame.set([0xff, 0xfb, 0x90, 0x00]);
  return Buffer.concat(Array.from({ length: count }, () => frame));
}

// A 1×1 PNG, distinct per `shade`.
function png(shade = 0) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    return Buffer.concat([head, data, Buffer.alloc(4)]);  // CRC unchecked by readers here
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(1, 0);
  ihdr.writeUInt32BE(1, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', Buffer.from([shade & 0xff])), chunk('IEND', Buffer.alloc(0))]);
}

function writeMp3WithTag(file, tag) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([id3Tag(tag), mpegFrames()]));
}

// The hostile files: each has hung, exhausted or crashed a tag reader.
function writeHostile(dir) {
  const files = {};
  // An Ogg page header and nothing after: a search backwards for "OggS"
  // from its start once never ended.
  files.shortOgg = path.join(dir, 'short.ogg');
  fs.writeFileSync(files.shortOgg, Buffer.concat([Buffer.from('OggS\0\x02', 'latin1'), Buffer.alloc(52)]));
  // A 16 MiB ID3 tag before a little audio.
  files.hugeTag = path.join(dir, 'huge-tag.mp3');
  writeMp3WithTag(files.hugeTag, { title: 'Huge', padding: 16 << 20 });
  // A FLAC cut off inside its metadata, and an MP4 cut inside its boxes.
  files.truncatedFlac = path.join(dir, 'truncated.flac');
  fs.writeFileSync(files.truncatedFlac, Buffer.concat([Buffer.from('fLaC', 'latin1'), Buffer.from([0, 0, 0, 34]),
    Buffer.alloc(10)]));
  files.truncatedMp4 = path.join(dir, 'truncated.m4a');
  const ftyp = Buffer.concat([Buffer.from([0, 0, 0, 20]), Buffer.from('ftypM4A \0\0\0\0M4A ', 'latin1')]);
  const moov = Buffer.concat([Buffer.from([0, 0x10, 0, 0]), Buffer.from('moov', 'latin1'), Buffer.alloc(40)]);
  fs.writeFileSync(files.truncatedMp4, Buffer.concat([ftyp, moov]));
  return files;
}

function temporaryDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tavro-${prefix}-`));
}

module.exports = { ENCODERS, missingFor, writeTagged, writeMp3WithTag, writeHostile, id3Tag, mpegFrames, png, temporaryDir };
