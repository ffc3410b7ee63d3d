'use strict';

// The user's music folder: where it is, which audio files it holds, and the one way to turn a name from a request back into one of
// those files without leaving the folder.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');

const MIME_TYPES = {
  '.mp3': 'audio/mpeg',
  '.ogg': 'audio/ogg',
  '.oga': 'audio/ogg',
  '.opus': 'audio/ogg',
  '.flac': 'audio/flac',
  '.wav': 'audio/wav',
  '.m4a': 'audio/mp4',
  '.aac': 'audio/aac',
  '.webm': 'audio/webm',
};
// Beyond this many audio files the rest are counted, not listed (the listing
// says how many): a page of a hundred thousand rows is already more than a
// person scrolls through.
const MAX_FILES = 100000;

// TAVRO_MUSIC_DIR, else the XDG music folder from user-dirs.dirs, else ~/Music.
function musicFolder(env = process.env) {
  if (env.TAVRO_MUSIC_DIR) return path.resolve(env.TAVRO_MUSIC_DIR);
  const home = env.HOME || os.homedir();
  const config = env.XDG_CONFIG_HOME || path.join(home, '.config');
  try {
    const dirs = fs.readFileSync(path.join(config, 'user-dirs.dirs'), 'utf8');
    const match = /^XDG_MUSIC_DIR="([^"]*)"/m.exec(dirs);
    if (match) {
      const folder = match[1].replace(/^\$HOME(?=\/|$)/, home);
      // Pointing it at the home folder itself is how the XDG tools switch it off.
      if (path.isAbsolute(folder) && path.resolve(folder) !== path.resolve(home)) return path.resolve(folder);
    }
  } catch {
    // No user-dirs.dirs: the default below.
  }
  return path.join(home, 'Music');
}

const mimeType = (name) => MIME_TYPES[path.extname(name).toLowerCase()];

function inside(root, candidate) {
  return candidate.startsWith(root + path.sep);
}

// Hidden files and folders (a name beginning with a dot) are the user's
// business, never the player's.
const hidden = (parts) => parts.some((part) => part.startsWith('.'));

class MusicFolder {
  constructor(folder, { maxFiles = MAX_FILES } = {}) {
    this.folder = folder;
    this.maxFiles = maxFiles;
  }

  async realRoot() {
    try {
      return await fs.promises.realpath(this.folder);
    } catch {
      return undefined;  // no folder: no tracks
    }
  }

  // The audio files under the folder, each as { relative, path, size,
  // mtimeMs } (relative to the folder, '/'-separated), the folders walked
  // (real paths, for watching), and how many audio files lay beyond the
  // cap; `onFile`, when given, hears of each file as it is found. The walk
  // runs in a worker thread (lib/walk-worker.js), where the file system's
  // calls are made synchronously, a fraction of their cost here, and a
  // folder that hangs holds only that thread.
  async walk(onFile) {
    const root = await this.realRoot();
    if (!root) return { root, files: [], folders: [], overLimit: 0 };
    return new Promise((resolve) => {
      const files = [];
      const worker = new Worker(path.join(__dirname, 'walk-worker.js'), { workerData: { root, maxFiles: this.maxFiles } });
      let ended = false;
      const end = (folders, overLimit) => {
        if (ended) return;
        ended = true;
        resolve({ root, files, folders, overLimit });
      };
      worker.on('message', (message) => {
        for (const file of message.files) {
          files.push(file);
          if (onFile) onFile(file);
        }
        if (message.done) end(message.folders, message.overLimit);
      });
      // A walk that failed lists what it found; the watcher and the next
      // scan take it from there.
      worker.on('error', (error) => {
        console.error(`backend: the music folder's walk failed: ${error.message}`);
        end([root], 0);
      });
      worker.on('exit', () => end([root], 0));
    });
  }

  // The file a request names (a relative path as walk() gives it), or
  // undefined when it is not an audio file inside the folder, or is hidden
  // by its name or by where a link leads.
  async resolve(relative) {
    const root = await this.realRoot();
    if (!root || typeof relative !== 'string' || relative.includes('\0')) return undefined;
    const parts = relative.split('/');
    if (parts.some((part) => part === '' || part.includes('\\')) || hidden(parts)) return undefined;
    if (!mimeType(relative)) return undefined;
    try {
      const real = await fs.promises.realpath(path.join(root, ...parts));
      if (!inside(root, real) || hidden(path.relative(root, real).split(path.sep))) return undefined;
      const stat = await fs.promises.stat(real);
      if (!stat.isFile()) return undefined;
      return { path: real, size: stat.size, mtimeMs: stat.mtimeMs, type: mimeType(relative) };
    } catch {
      return undefined;
    }
  }
}

// The walk itself, synchronous (run by lib/walk-worker.js): links are
// followed only where they stay inside the root and visible; every folder
// is walked once by its real path, so a link back up the tree ends there,
// however deep the tree. `onFiles` gets the files found, a batch at a time.
function walkTree(root, maxFiles, onFiles) {
  const folders = [root];
  let found = 0;
  let overLimit = 0;
  const visited = new Set([root]);
  const pending = [{ dir: root, relative: '' }];
  while (pending.length > 0) {
    const { dir, relative } = pending.pop();
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    const batch = [];
    for (const entry of entries) {
      if (entry.name.startsWith('.')) continue;
      const isLink = entry.isSymbolicLink();
      if (!isLink && !entry.isDirectory() && !(entry.isFile() && mimeType(entry.name))) continue;
      let target = path.join(dir, entry.name);
      let stat;
      try {
        if (isLink) {
          target = fs.realpathSync(target);
          if (!inside(root, target) || hidden(path.relative(root, target).split(path.sep))) continue;
        }
        stat = fs.statSync(target);
      } catch {
        continue;
      }
      const rel = relative ? `${relative}/${entry.name}` : entry.name;
      if (stat.isDirectory()) {
        if (visited.has(target)) continue;
        visited.add(target);
        folders.push(target);
        pending.push({ dir: target, relative: rel });
      } else if (stat.isFile() && mimeType(entry.name)) {
        if (found >= maxFiles) {
          overLimit++;
        } else {
          found++;
          batch.push({ relative: rel, path: target, size: stat.size, mtimeMs: stat.mtimeMs });
        }
      }
    }
    if (batch.length > 0) onFiles(batch);
  }
  return { folders, overLimit };
}

module.exports = { MusicFolder, musicFolder, mimeType, walkTree, MIME_TYPES };
