'use strict';

// The library as last read, kept in the data folder so a restart lists it at
// once: one row per file, keyed by its path relative to the music folder,
// reused while its size and modification time are unchanged. An index that
// is unreadable, of another format or of another folder is left for a fresh
// scan to replace.

const fs = require('fs');
const path = require('path');
const { writeAtomically } = require('./atomic-file');

const FORMAT = 1;
const INDEX_NAME = 'library-index.json';
// Column order of a row; short rows keep a large index small.
const COLUMNS = ['relative', 'size', 'mtimeMs', 'title', 'artist', 'album', 'albumArtist', 'disc', 'track', 'duration',
  'cover', 'skipped'];

const indexFile = (dataDir) => path.join(dataDir, INDEX_NAME);

function toRow(entry) {
  return COLUMNS.map((column) => (entry[column] === undefined ? null : entry[column]));
}

const isText = (value) => typeof value === 'string';
const isCount = (value) => value === null || (Number.isInteger(value) && value > 0);

function fromRow(row) {
  if (!Array.isArray(row) || row.length !== COLUMNS.length) return undefined;
  const entry = {};
  COLUMNS.forEach((column, i) => { entry[column] = row[i]; });
  const valid = isText(entry.relative) && entry.relative !== '' && Number.isFinite(entry.size) &&
    Number.isFinite(entry.mtimeMs) && ['title', 'artist', 'album', 'albumArtist'].every((c) => isText(entry[c])) &&
    isCount(entry.disc) && isCount(entry.track) && (entry.duration === null || Number.isFinite(entry.duration)) &&
    (entry.cover === null || isText(entry.cover)) && (entry.skipped === null || isText(entry.skipped));
  if (!valid) return undefined;
  if (entry.skipped === null) delete entry.skipped;
  return entry;
}

// The stored entries (a Map by relative path) for `folder`, or undefined when
// there are none to use; says in one line why a stored index was not used.
async function loadIndex(dataDir, folder) {
  if (!dataDir) return undefined;
  const file = indexFile(dataDir);
  let text;
  try {
    text = await fs.promises.readFile(file, 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') console.error(`backend: cannot read the library index: ${error.message}; scanning afresh`);
    return undefined;
  }
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    console.error('backend: the library index is damaged; scanning afresh');
    return undefined;
  }
  if (!stored || stored.format !== FORMAT || !Array.isArray(stored.rows)) {
    console.error('backend: the library index is of another format; scanning afresh');
    return undefined;
  }
  if (stored.folder !== folder) return undefined;  // another music folder: its index is not ours
  const entries = new Map();
  for (const row of stored.rows) {
    const entry = fromRow(row);
    if (!entry) {
      console.error('backend: the library index is damaged; scanning afresh');
      return undefined;
    }
    entries.set(entry.relative, entry);
  }
  return entries;
}

async function saveIndex(dataDir, folder, entries) {
  await fs.promises.mkdir(dataDir, { recursive: true, mode: 0o700 });
  const rows = [];
  for (const entry of entries) rows.push(toRow(entry));
  await writeAtomically(indexFile(dataDir), JSON.stringify({ format: FORMAT, folder, rows }));
}

module.exports = { loadIndex, saveIndex, indexFile };
