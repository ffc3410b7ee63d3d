'use strict';

// Reads tags in a worker thread (lib/tag-worker.js), one file at a time,
// each within a time budget: a worker that overruns it is terminated and a
// fresh one takes the next file, so no file stops the backend from
// answering. The worker's heap is capped as well, and it ends when idle.

const path = require('path');
const { Worker } = require('worker_threads');

const TIME_BUDGET_MS = 2000;
const TAG_BUDGET_BYTES = 8 << 20;
const HEAP_LIMIT_MB = 96;
const IDLE_MS = 5000;
const WORKER_FILE = path.join(__dirname, 'tag-worker.js');

class TagReader {
  constructor({ timeBudgetMs = TIME_BUDGET_MS, tagBudget = TAG_BUDGET_BYTES, workerFile = WORKER_FILE } = {}) {
    this.workerFile = workerFile;
    this.timeBudgetMs = timeBudgetMs;
    this.tagBudget = tagBudget;
    this.queue = [];
    this.worker = undefined;
    this.current = undefined;  // { id, file, resolve, timer }
    this.nextId = 1;
    this.idleTimer = undefined;
    this.restarts = 0;
  }

  // { tags, cover? } or { skipped: reason }; never rejects. `urgent` reads
  // go before the queue (a file the user just opened).
  read(file, { urgent = false } = {}) {
    return new Promise((resolve) => {
      const job = { file, resolve };
      if (urgent) this.queue.unshift(job);
      else this.queue.push(job);
      this.pump();
    });
  }

  start() {
    const worker = new Worker(this.workerFile, {
      workerData: { tagBudget: this.tagBudget },
      resourceLimits: { maxOldGenerationSizeMb: HEAP_LIMIT_MB, maxYoungGenerationSizeMb: 16 },
      stdout: false,
      stderr: false,
    });
    worker.on('message', (message) => {
      if (worker !== this.worker || !this.current || message.id !== this.current.id) return;
      const { id, ...result } = message;
      this.finish(result);
    });
    // Out of memory, or a fault of its own: the file it held is skipped.
    const ended = (reason) => {
      if (worker !== this.worker) return;
      this.worker = undefined;
      if (this.current) this.finish({ skipped: reason });
    };
    worker.on('error', (error) => ended(error && error.code === 'ERR_WORKER_OUT_OF_MEMORY' ? 'too-large' : 'unreadable'));
    worker.on('exit', () => ended('unreadable'));
    worker.unref();
    this.worker = worker;
  }

  finish(result) {
    const { resolve, timer } = this.current;
    clearTimeout(timer);
    this.current = undefined;
    resolve(result);
    this.pump();
  }

  pump() {
    if (this.current) return;
    clearTimeout(this.idleTimer);
    const job = this.queue.shift();
    if (!job) {
      this.idleTimer = setTimeout(() => this.stop(), IDLE_MS);
      this.idleTimer.unref();
      return;
    }
    if (!this.worker) this.start();
    const id = this.nextId++;
    const timer = setTimeout(() => {
      // terminate() stops even a loop that never yields.
      const stuck = this.worker;
      this.worker = undefined;
      this.restarts++;
      if (stuck) stuck.terminate().catch(() => {});
      this.finish({ skipped: 'timeout' });
    }, this.timeBudgetMs);
    this.current = { id, file: job.file, resolve: job.resolve, timer };
    this.worker.postMessage({ id, file: job.file });
  }

  stop() {
    const worker = this.worker;
    this.worker = undefined;
    if (worker) worker.terminate().catch(() => {});
  }
}

module.exports = { TagReader, TIME_BUDGET_MS, TAG_BUDGET_BYTES };
