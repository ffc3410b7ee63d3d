'use strict';

// The music folder's tracks as the page sees them: read from the stored
// index at once, then kept up to date by a scan in the background (one at a
// time) and by watching every folder while the backend runs. Tags come from
// the worker (lib/tag-reader.js); a file whose tags cannot be read within
// its budgets is listed by its name and counted as skipped, with the reason.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { mimeType } = require('./music-folder');
const { loadIndex, saveIndex } = require('./library-index');

const WATCH_DEBOUNCE_MS = 500;
// During a long first scan what has been read is saved now and then, so a
// restart in the middle does not read it again.
const SAVE_EVERY_MS = 5000;
const MAX_OPENED_AT_ONCE = 1000;
const READS_IN_FLIGHT = 16;
const RESCAN_AFTER_INDEX_MS = 1500;
// While a page is still fetching the stored list, the walk (which competes
// with serving it) waits this much longer after each page, up to the cap.
const RESCAN_WAITS_FOR_PAGES_MS = 300;
const RESCAN_AFTER_INDEX_AT_MOST_MS = 4000;

const collator = new Intl.Collator(undefined, { sensitivity: 'accent', numeric: true });
const byNumber = (a, b) => (a === b ? 0 : a === null ? 1 : b === null ? -1 : a - b);
const plain = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
// Untagged after tagged: files that say who and what come first.
const byText = (a, b) => (a === b ? 0 : a === '' ? 1 : b === '' ? -1 : collator.compare(a, b));

function titleOf(entry) {
  return entry.title || path.basename(entry.relative, path.extname(entry.relative));
}

// albumArtist (or artist), album, disc, track, title; then the path, so
// the order never depends on the order files were found in.
function compareEntries(a, b) {
  return byText(a.albumArtist || a.artist, b.albumArtist || b.artist) || byText(a.album, b.album) || byNumber(a.disc, b.disc) || byNumber(a.track, b.track) ||
    collator.compare(titleOf(a), titleOf(b)) || plain(a.relative, b.relative);
}

const NO_TAGS = { title: '', artist: '', album: '', albumArtist: '', disc: null, track: null, duration: null };

// Whether the first bytes are those of an audio file of the kind the name
// says (a file the user opens from anywhere is not trusted by its name).
const MAGIC = {
  'audio/mpeg': (b) => b.toString('latin1', 0, 3) === 'ID3' || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0),
  'audio/aac': (b) => b.toString('latin1', 0, 3) === 'ID3' || (b[0] === 0xff && (b[1] & 0xf6) === 0xf0),
  'audio/ogg': (b) => b.toString('latin1', 0, 4) === 'OggS',
  'audio/flac': (b) => b.toString('latin1', 0, 4) === 'fLaC' || b.toString('latin1', 0, 3) === 'ID3',
  'audio/wav': (b) => b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WAVE',
  'audio/mp4': (b) => b.toString('latin1', 4, 8) === 'ftyp',
  'audio/webm': (b) => b.readUInt32BE(0) === 0x1a45dfa3,
};

async function looksLikeAudio(file, type) {
  const handle = await fs.promises.open(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    const head = Buffer.alloc(12);
    const { bytesRead } = await handle.read(head, 0, head.length, 0);
    return bytesRead === head.length && MAGIC[type](head);
  } finally {
    await handle.close();
  }
}

class Library {
  constructor({ folder, dataDir, reader, covers }) {
    this.folder = folder;  // a MusicFolder
    this.dataDir = dataDir;
    this.reader = reader;
    this.covers = covers;
    this.entries = new Map();  // relative path -> entry
    this.root = undefined;
    this.version = 1;
    this.scanning = false;
    this.overLimit = 0;
    this.scanRun = undefined;
    this.scanAgain = false;
    this.fromIndex = false;
    this.firstScan = Promise.resolve();
    this.found = undefined;  // audio files the last walk found
    this.watchers = new Map();  // real folder path -> FSWatcher
    this.watchFailed = false;
    this.watchTimer = undefined;
    this.sortedCache = { version: 0, list: [] };
    this.opened = new Map();  // id -> entry of a file the user opened
    this.openedByPath = new Map();  // real path -> id
    this.unsaved = false;
    this.lastPageAt = 0;
  }

  // Lists the stored index (if any) and starts the scan that brings it up
  // to date; resolves once the stored list is in place, not when the scan
  // ends.
  async start() {
    this.root = await this.folder.realRoot();
    const stored = this.root && await loadIndex(this.dataDir, this.root);
    if (stored) {
      this.entries = stored;
      this.fromIndex = true;
      this.changed();
      // The page asks for the stored list right after the start: the walk
      // that brings it up to date waits until that is served, and says it
      // is coming meanwhile, so the page keeps asking for the status.
      this.scanning = true;
      const began = Date.now();
      this.lastPageAt = 0;
      const due = () => Math.min(began + RESCAN_AFTER_INDEX_AT_MOST_MS,
        Math.max(began + RESCAN_AFTER_INDEX_MS, this.lastPageAt + RESCAN_WAITS_FOR_PAGES_MS));
      const waitForPages = (resolve) => {
        const left = due() - Date.now();
        if (left <= 0) resolve();
        else setTimeout(() => waitForPages(resolve), left);
      };
      this.firstScan = new Promise(waitForPages).then(() => this.scan());
      return;
    }
    this.firstScan = this.scan();
  }

  // A page of the list was served (the walk after the start waits for them).
  pageServed() {
    this.lastPageAt = Date.now();
  }

  changed() {
    this.version++;
    this.unsaved = true;
  }

  status() {
    const skippedReasons = {};
    for (const entry of this.entries.values()) {
      if (entry.skipped) skippedReasons[entry.skipped] = (skippedReasons[entry.skipped] || 0) + 1;
    }
    if (this.overLimit > 0) skippedReasons.limit = this.overLimit;
    const skipped = Object.values(skippedReasons).reduce((sum, n) => sum + n, 0);
    // The tones stand in only for a folder known to hold nothing.
    const fromFolder = this.entries.size > 0 || (this.scanning && this.found !== 0);
    return {
      version: this.version, scanning: this.scanning, total: this.entries.size, skipped, skippedReasons,
      source: fromFolder ? 'folder' : 'generated',
    };
  }

  // The entries in the listing's order, sorted once per version.
  sorted() {
    if (this.sortedCache.version !== this.version) {
      this.sortedCache = { version: this.version, list: [...this.entries.values()].sort(compareEntries) };
    }
    return this.sortedCache.list;
  }

  // Resolves when a scan under way (and any it asked for) has ended.
  scan() {
    if (this.scanRun) {
      this.scanAgain = true;
      return this.scanRun;
    }
    // The version moves with the list, not with the scan: a page reloads
    // the list only when there is something new in it.
    this.scanning = true;
    this.scanRun = (async () => {
      do {
        this.scanAgain = false;
        try {
          await this.scanOnce();
        } catch (error) {
          console.error(`backend: the music folder's scan failed: ${error.message}`);
        }
        // Saved before it says the scan is over: whoever waits for that may
        // end the backend next.
        await this.save();
      } while (this.scanAgain);
      this.scanning = false;
      this.scanRun = undefined;
    })();
    return this.scanRun;
  }

  // Files are read as the walk finds them, so reading tags (the workers')
  // and walking (the file system's) overlap.
  async scanOnce() {
    const root = await this.folder.realRoot();
    if (root !== this.root) {
      // The folder appeared, went, or now leads elsewhere: nothing stored is
      // known to belong to it.
      this.root = root;
      if (this.entries.size > 0) {
        this.entries = new Map();
        this.changed();
      }
    }
    const toRead = [];
    let next = 0;
    let walking = true;
    let more = () => {};
    const unchanged = (file, entry) => entry && entry.size === file.size && entry.mtimeMs === file.mtimeMs;
    let savedAt = Date.now();
    // A few files in flight keep every worker busy without queueing the
    // whole folder at once.
    const reading = async () => {
      for (;;) {
        if (next >= toRead.length) {
          if (!walking) return;
          await new Promise((resolve) => { const previous = more; more = () => { previous(); resolve(); }; });
          continue;
        }
        const file = toRead[next++];
        const stored = this.entries.get(file.relative);
        if (unchanged(file, stored) && await this.coverKept(stored)) continue;
        const entry = await this.readEntry(file);
        this.entries.set(file.relative, entry);
        this.changed();
        if (Date.now() - savedAt > SAVE_EVERY_MS) {
          savedAt = Date.now();
          await this.save();
        }
      }
    };
    const readers = Promise.all(Array.from({ length: READS_IN_FLIGHT }, reading));
    let walked;
    try {
      walked = await this.folder.walk((file) => {
        const stored = this.entries.get(file.relative);
        if (unchanged(file, stored) && !stored.cover) return;
        toRead.push(file);
        const wake = more;
        more = () => {};
        wake();
      });
    } finally {
      walking = false;
      more();
    }
    await readers;
    this.overLimit = walked.overLimit;
    this.found = walked.files.length;
    this.watch(walked.folders);
    const present = new Set(walked.files.map((file) => file.relative));
    for (const relative of this.entries.keys()) {
      if (!present.has(relative)) {
        this.entries.delete(relative);
        this.changed();
      }
    }
  }

  async coverKept(entry) {
    return !entry.cover || await this.covers.has(entry.cover);
  }

  // A file's entry from its tags, or by its name where they were skipped.
  async readEntry(file, options) {
    const result = await this.reader.read(file.path, options);
    const entry = { relative: file.relative, size: file.size, mtimeMs: file.mtimeMs, ...NO_TAGS, cover: null };
    if (result.skipped) return { ...entry, skipped: result.skipped };
    Object.assign(entry, result.tags);
    if (result.cover) entry.cover = (await this.covers.put(result.cover.name, result.cover.bytes)) || null;
    return entry;
  }

  async save() {
    if (!this.dataDir || !this.root || !this.unsaved) return;
    this.unsaved = false;
    try {
      // In the listing's order: sorting the index read back at the next
      // start is then a pass over a sorted list.
      await saveIndex(this.dataDir, this.root, this.sorted());
    } catch (error) {
      console.error(`backend: cannot save the library index: ${error.message}`);
    }
  }

  // One watcher per folder (inotify watches a folder, not a tree); any event
  // in any of them brings one rescan after things settle.
  watch(folders) {
    const wanted = new Set(folders);
    for (const [folder, watcher] of this.watchers) {
      if (!wanted.has(folder)) {
        watcher.close();
        this.watchers.delete(folder);
      }
    }
    for (const folder of wanted) {
      if (this.watchers.has(folder) || this.watchFailed) continue;
      try {
        const watcher = fs.watch(folder, { persistent: false }, () => this.changedOnDisk());
        watcher.on('error', () => {
          watcher.close();
          this.watchers.delete(folder);
          this.changedOnDisk();
        });
        this.watchers.set(folder, watcher);
      } catch (error) {
        // Out of inotify watches, most likely: the scan at the next start
        // still finds every change.
        console.error(`backend: cannot watch the music folder's changes: ${error.message}`);
        this.watchFailed = true;
      }
    }
  }

  changedOnDisk() {
    clearTimeout(this.watchTimer);
    this.watchTimer = setTimeout(() => this.scan(), WATCH_DEBOUNCE_MS);
    this.watchTimer.unref();
  }

  stop() {
    clearTimeout(this.watchTimer);
    for (const watcher of this.watchers.values()) watcher.close();
    this.watchers.clear();
    this.reader.stop();
  }

  // Files the user chose (from anywhere): { added: [entry…] in the order
  // given, refused: [{ path, reason }] }. Each is playable for the rest of
  // this run by its id.
  async open(paths) {
    if (!Array.isArray(paths) || paths.length > MAX_OPENED_AT_ONCE) {
      return { added: [], refused: [{ path: null, reason: Array.isArray(paths) ? 'too-many' : 'invalid' }] };
    }
    const added = [];
    const refused = [];
    for (const given of paths) {
      const reason = await this.openOne(given, added);
      if (reason) refused.push({ path: typeof given === 'string' ? given : null, reason });
    }
    return { added, refused };
  }

  async openOne(given, added) {
    if (typeof given !== 'string' || given === '' || given.includes('\0')) return 'invalid';
    if (!path.isAbsolute(given)) return 'not-absolute';
    const type = mimeType(given);
    let real;
    let stat;
    try {
      real = await fs.promises.realpath(given);
      stat = await fs.promises.stat(real);
    } catch (error) {
      return error.code === 'EACCES' ? 'unreadable' : 'not-found';
    }
    if (!stat.isFile()) return 'not-a-file';
    if (!type) return 'not-audio';
    try {
      if (!await looksLikeAudio(real, type)) return 'not-audio';
    } catch {
      return 'unreadable';
    }
    let id = this.openedByPath.get(real);
    const known = id && this.opened.get(id);
    if (!known || known.size !== stat.size || known.mtimeMs !== stat.mtimeMs) {
      id = id || crypto.randomBytes(8).toString('hex');
      const entry = await this.readEntry({ relative: path.basename(real), path: real, size: stat.size, mtimeMs: stat.mtimeMs },
        { urgent: true });
      this.opened.set(id, { ...entry, id, path: real, type });
      this.openedByPath.set(real, id);
    }
    added.push(this.opened.get(id));
    return undefined;
  }

  // An opened file by the id in its URL, as it is now: { path, size, type }.
  async openedFile(id) {
    const entry = this.opened.get(id);
    if (!entry) return undefined;
    try {
      const stat = await fs.promises.stat(entry.path);
      return stat.isFile() ? { path: entry.path, size: stat.size, type: entry.type } : undefined;
    } catch {
      return undefined;
    }
  }
}

module.exports = { Library, compareEntries, titleOf };
