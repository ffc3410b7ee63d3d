'use strict';

// The user's music folder: where it is, which audio files it holds, and the one way to turn a name from a request back into one of
// those files without leaving the folder.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { promisify } = require('util');

// The callback forms: fs.promises.stat costs several times as much a call,
// which a folder of tens of thousands of files feels.
const stat = promisify(fs.stat);
const readdir = promisify(fs.readdir);
const realpath = promisify(fs.realpath);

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
  // cap; `onFile`, when given, hears of each file as it is found. Links are
  // followed only where they stay inside the folder; every
  // folder is walked once by its real path, so a link back up the tree ends
  // there, however deep the tree.
  async walk(onFile) {
    const root = await this.realRoot();
    if (!root) return { root, files: [], folders: [], overLimit: 0 };
    const files = [];
    const folders = [root];
    let overLimit = 0;
    const visited = new Set([root]);
    const pending = [{ dir: root, relative: '' }];
    while (pending.length > 0) {
      const { dir, relative } = pending.pop();
      let entries;
      try {
        entries = await readdir(dir, { withFileTypes: true });
      } catch {
        continue;
      }
      // One folder's entries are looked at together: a stat at a time would
      // leave most of a large folder's walk waiting on the event loop.
      const looked = await Promise.all(entries.map(async (entry) => {
        if (entry.name.startsWith('.')) return undefined;
        const isLink = entry.isSymbolicLink();
        if (!isLink && !entry.isDirectory() && !(entry.isFile() && mimeType(entry.name))) return undefined;
        let target = path.join(dir, entry.name);
        try {
          if (isLink) {
            target = await realpath(target);
            if (!inside(root, target) || hidden(path.relative(root, target).split(path.sep))) return undefined;
          }
          return { entry, target, stat: await stat(target) };
        } catch {
          return undefined;
        }
      }));
      for (const one of looked) {
        if (!one) continue;
        const { entry, target, stat } = one;
        const rel = relative ? `${relative}/${entry.name}` : entry.name;
        if (stat.isDirectory()) {
          if (visited.has(target)) continue;
          visited.add(target);
          folders.push(target);
          pending.push({ dir: target, relative: rel });
        } else if (stat.isFile() && mimeType(entry.name)) {
          if (files.length >= this.maxFiles) overLimit++;
          else {
            const file = { relative: rel, path: target, size: stat.size, mtimeMs: stat.mtimeMs };
            files.push(file);
            if (onFile) onFile(file);
          }
        }
      }
    }
    return { root, files, folders, overLimit };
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

module.exports = { MusicFolder, musicFolder, mimeType, MIME_TYPES };
