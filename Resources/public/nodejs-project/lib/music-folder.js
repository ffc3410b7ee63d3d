'use strict';

// The user's music folder: where it is, which audio files it holds (with
// their tags), and the one way to turn a name from a request back into one of
// those files without leaving the folder.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { readTags } = require('./tags');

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
const MAX_FILES = 10000;
const MAX_DEPTH = 8;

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
  constructor(folder) {
    this.folder = folder;
    this.tagCache = new Map();  // real path -> { mtimeMs, size, tags }
  }

  async realRoot() {
    try {
      return await fs.promises.realpath(this.folder);
    } catch {
      return undefined;  // no folder: no tracks
    }
  }

  // Audio files under the folder as paths relative to it, in a stable order.
  // Links are followed only where they stay inside the folder.
  async files() {
    const root = await this.realRoot();
    if (!root) return [];
    const found = [];
    // Folders by their real path: a link back up the tree is walked once,
    // not once per way of reaching it.
    const visited = new Set([root]);
    const walk = async (dir, real, relative, depth) => {
      let entries;
      try {
        entries = await fs.promises.readdir(dir, { withFileTypes: true });
      } catch {
        return;
      }
      for (const entry of entries) {
        if (found.length >= MAX_FILES) return;
        if (entry.name.startsWith('.')) continue;
        const full = path.join(dir, entry.name);
        const rel = relative ? `${relative}/${entry.name}` : entry.name;
        let isDirectory = entry.isDirectory();
        let isFile = entry.isFile();
        let target = path.join(real, entry.name);
        if (entry.isSymbolicLink()) {
          try {
            target = await fs.promises.realpath(full);
            if (!inside(root, target)) continue;
            const stat = await fs.promises.stat(target);
            isDirectory = stat.isDirectory();
            isFile = stat.isFile();
          } catch {
            continue;
          }
        }
        if (isDirectory && depth < MAX_DEPTH && !visited.has(target)) {
          visited.add(target);
          await walk(full, target, rel, depth + 1);
        }
        else if (isFile && mimeType(entry.name)) found.push(rel);
      }
    };
    await walk(root, root, '', 0);
    return found.sort((a, b) => a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' }));
  }

  // The file a request names (a relative path as files() gives it), or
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

  async tagsOf(file) {
    const cached = this.tagCache.get(file.path);
    if (cached && cached.mtimeMs === file.mtimeMs && cached.size === file.size) return cached.tags;
    let tags = {};
    try {
      tags = await readTags(file.path, { mpeg: file.type === 'audio/mpeg' });
    } catch {
      // Unreadable tags: the file name stands in for the title.
    }
    this.tagCache.set(file.path, { mtimeMs: file.mtimeMs, size: file.size, tags });
    return tags;
  }

  // Every track: its key and relative path, MIME type and tags, the file
  // name (without extension) as the title where the file has none.
  async tracks() {
    const tracks = [];
    for (const relative of await this.files()) {
      const file = await this.resolve(relative);
      if (!file) continue;
      const tags = await this.tagsOf(file);
      const base = path.basename(relative, path.extname(relative));
      tracks.push({
        key: `music:${relative}`,
        relative,
        type: file.type,
        title: tags.title || base,
        artist: tags.artist || '',
        album: tags.album || '',
        duration: Number.isFinite(tags.duration) ? Math.round(tags.duration * 1000) / 1000 : null,
      });
    }
    return tracks;
  }
}

module.exports = { MusicFolder, musicFolder, mimeType };
