'use strict';

// Writes a file whole or not at all: into a temporary name beside it, then
// renamed over it, so a crash or a full disk leaves the old file as it was.

const fs = require('fs');
const path = require('path');

async function writeAtomically(file, data) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${Date.now()}.tmp`);
  try {
    await fs.promises.writeFile(temporary, data, { mode: 0o600 });
    await fs.promises.rename(temporary, file);
  } catch (error) {
    await fs.promises.rm(temporary, { force: true }).catch(() => {});
    throw error;
  }
}

module.exports = { writeAtomically };
