'use strict';

// Embedded covers, each kept once by the SHA-256 of its bytes: in the data
// folder's covers/ when there is one, else in memory up to a bound (beyond
// it a track shows no cover rather than the backend growing).

const fs = require('fs');
const path = require('path');
const { writeAtomically } = require('./atomic-file');

const COVER_NAME = /^([0-9a-f]{64})\.(jpg|png|webp)$/;
const COVER_TYPES = { jpg: 'image/jpeg', png: 'image/png', webp: 'image/webp' };
const MEMORY_BOUND_BYTES = 64 << 20;

class Covers {
  constructor(dataDir) {
    this.dir = dataDir ? path.join(dataDir, 'covers') : undefined;
    this.known = new Set();  // names stored in this run or found stored
    this.memory = new Map();  // name -> bytes, without a data folder
    this.memoryBytes = 0;
    this.failed = false;
  }

  // Stores a cover the worker found; its name, or undefined when it cannot
  // be kept.
  async put(name, bytes) {
    if (!COVER_NAME.test(name)) return undefined;
    if (this.known.has(name)) return name;
    if (!this.dir) {
      if (this.memoryBytes + bytes.length > MEMORY_BOUND_BYTES) return undefined;
      this.memory.set(name, Buffer.from(bytes));
      this.memoryBytes += bytes.length;
      this.known.add(name);
      return name;
    }
    try {
      const file = path.join(this.dir, name);
      try {
        await fs.promises.access(file);
      } catch {
        await fs.promises.mkdir(this.dir, { recursive: true, mode: 0o700 });
        await writeAtomically(file, bytes);
      }
      this.known.add(name);
      return name;
    } catch (error) {
      if (!this.failed) console.error(`backend: cannot keep covers: ${error.message}`);
      this.failed = true;
      return undefined;
    }
  }

  // Whether a name from the stored index still has its cover.
  async has(name) {
    if (!COVER_NAME.test(name)) return false;
    if (this.known.has(name)) return true;
    if (!this.dir) return false;
    try {
      await fs.promises.access(path.join(this.dir, name));
      this.known.add(name);
      return true;
    } catch {
      return false;
    }
  }

  // { type, path } or { type, buffer } for a request's name, or undefined.
  async get(name) {
    const match = COVER_NAME.exec(name);
    if (!match) return undefined;
    const type = COVER_TYPES[match[2]];
    if (!this.dir) {
      const buffer = this.memory.get(name);
      return buffer && { type, buffer, size: buffer.length };
    }
    const file = path.join(this.dir, name);
    try {
      const stat = await fs.promises.stat(file);
      return stat.isFile() ? { type, path: file, size: stat.size } : undefined;
    } catch {
      return undefined;
    }
  }
}

module.exports = { Covers, COVER_NAME };
