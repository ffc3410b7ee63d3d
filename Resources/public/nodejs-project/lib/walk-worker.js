'use strict';

// Walks the music folder in a thread of its own (lib/music-folder.js) and
// hands the files over a folder at a time, then the folders walked.

const { parentPort, workerData } = require('worker_threads');
const { walkTree } = require('./music-folder');

// Folders of a few files each would make a message apiece: batches are
// gathered to about this many files first.
const BATCH = 512;

let gathered = [];
const { folders, overLimit } = walkTree(workerData.root, workerData.maxFiles, (files) => {
  gathered.push(...files);
  if (gathered.length >= BATCH) {
    parentPort.postMessage({ files: gathered });
    gathered = [];
  }
});
parentPort.postMessage({ files: gathered, done: true, folders, overLimit });
