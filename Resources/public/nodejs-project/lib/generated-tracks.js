'use strict';

// A few short tracks of the backend's own, played when the music folder has
// none: tones computed here, so they carry no licence and take no room in
// the project. Each is made on first use and kept (about 0.9 MB apiece).

const SAMPLE_RATE = 22050;

// Notes in Hz, one after another, each `beat` seconds long; `shape` gives the
// sound of one note from its frequency and the time since it began.
const TRACKS = [
  {
    id: 'arpeggio',
    title: 'Generated arpeggio',
    notes: [261.63, 329.63, 392.0, 523.25, 392.0, 329.63, 293.66, 349.23, 440.0, 587.33, 440.0, 349.23,
            261.63, 392.0, 523.25, 261.63],
    beat: 0.5,
    repeat: 2,
    shape: (f, t) => Math.min(1, t * 200) * Math.exp(-4 * t) * Math.sin(2 * Math.PI * f * t),
  },
  {
    id: 'chimes',
    title: 'Generated chimes',
    notes: [659.25, 783.99, 987.77, 783.99, 880.0, 659.25, 587.33, 783.99],
    beat: 1.0,
    repeat: 2,
    shape: (f, t) => Math.min(1, t * 400) * Math.exp(-2.5 * t) *
      (0.7 * Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(2 * Math.PI * 2.01 * f * t)),
  },
  {
    id: 'pulse',
    title: 'Generated pulse',
    notes: [110.0, 110.0, 130.81, 98.0, 110.0, 110.0, 146.83, 130.81],
    beat: 0.75,
    repeat: 3,
    shape: (f, t) => Math.min(1, t * 100) * Math.exp(-3 * t) * Math.tanh(2 * Math.sin(2 * Math.PI * f * t)),
  },
];
const ARTIST = 'Tavro test tones';
const ALBUM = 'Generated';

function durationOf(track) {
  return track.notes.length * track.beat * track.repeat;
}

// A 16-bit mono PCM WAV file.
function render(track) {
  const perNote = Math.round(track.beat * SAMPLE_RATE);
  const count = perNote * track.notes.length * track.repeat;
  const wav = Buffer.alloc(44 + count * 2);
  wav.write('RIFF', 0, 'latin1');
  wav.writeUInt32LE(36 + count * 2, 4);
  wav.write('WAVEfmt ', 8, 'latin1');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);  // PCM
  wav.writeUInt16LE(1, 22);  // mono
  wav.writeUInt32LE(SAMPLE_RATE, 24);
  wav.writeUInt32LE(SAMPLE_RATE * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'latin1');
  wav.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; i++) {
    const note = Math.floor(i / perNote) % track.notes.length;
    const t = (i % perNote) / SAMPLE_RATE;
    const sample = 0.3 * track.shape(track.notes[note], t);
    wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, sample)) * 32767), 44 + i * 2);
  }
  return wav;
}

const rendered = new Map();

function list() {
  return TRACKS.map((track) => ({
    key: `generated:${track.id}`,
    id: track.id,
    type: 'audio/wav',
    title: track.title,
    artist: ARTIST,
    album: ALBUM,
    duration: durationOf(track),
  }));
}

// The WAV bytes of one track, or undefined for an unknown id.
function bytes(id) {
  const track = TRACKS.find((t) => t.id === id);
  if (!track) return undefined;
  if (!rendered.has(id)) rendered.set(id, render(track));
  return rendered.get(id);
}

module.exports = { list, bytes };
