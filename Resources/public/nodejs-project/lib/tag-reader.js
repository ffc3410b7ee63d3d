'use strict';

// Reads tags in worker threads (lib/tag-worker.js), each worker one file at
// a time within a time budget: a worker that overruns it is terminated and
// a fresh one takes the next file, so no file stops the backend from
// answering. A few workers read side by side (a parser is mostly CPU); each
// one's heap is capped, and they end when idle.

const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');

const TIME_BUDGET_MS = 2000;
const TAG_BUDGET_BYTES = 8 << 20;
const HEAP_LIMIT_MB = 64;
const IDLE_MS = 2000;
// A worker that is not ready by then (its parser not loaded) is given up.
const START_BUDGET_MS = 30000;
const WORKER_FILE = path.join(__dirname, 'tag-worker.js');
// One core is left to the host and the page; beyond six the walk, on the
// backend's own thread, is what the scan waits for.
const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
const WORKERS = Math.max(1, Math.min(6, cores - 1));

class TagReader {
  constructor({ timeBudgetMs = TIME_BUDGET_MS, tagBudget = TAG_BUDGET_BYTES, workerFile = WORKER_FILE,
    workers = WORKERS } = {}) {
    this.workerFile = workerFile;
    this.timeBudgetMs = timeBudgetMs;
    this.tagBudget = tagBudget;
    this.queue = [];
    // Each slot: { worker, ready, current: { id, resolve, timer } }.
    this.slots = Array.from({ length: workers }, () => ({ worker: undefined, ready: false, current: undefined }));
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

  start(slot) {
    const worker = new Worker(this.workerFile, {
      workerData: { tagBudget: this.tagBudget },
      // A roomy young generation: a parse makes much short-lived garbage,
      // and fewer scavenges of it read files faster.
      resourceLimits: { maxOldGenerationSizeMb: HEAP_LIMIT_MB, maxYoungGenerationSizeMb: 48 },
      stdout: false,
      stderr: false,
    });
    worker.on('message', (message) => {
      if (worker !== slot.worker) return;
      if (message.ready) {
        slot.ready = true;
        if (slot.current) this.arm(slot, this.timeBudgetMs);
        return;
      }
      if (!slot.current || message.id !== slot.current.id) return;
      const { id, ...result } = message;
      this.finish(slot, result);
    });
    // Out of memory, or a fault of its own: the file it held is skipped.
    const ended = (reason) => {
      if (worker !== slot.worker) return;
      slot.worker = undefined;
      if (slot.current) this.finish(slot, { skipped: reason });
    };
    worker.on('error', (error) => ended(error && error.code === 'ERR_WORKER_OUT_OF_MEMORY' ? 'too-large' : 'unreadable'));
    worker.on('exit', () => ended('unreadable'));
    worker.unref();
    slot.worker = worker;
    slot.ready = false;
  }

  // The file's time runs from now; past it the worker is terminated (which
  // stops even a loop that never yields) and the file skipped.
  arm(slot, ms) {
    clearTimeout(slot.current.timer);
    slot.current.timer = setTimeout(() => {
      const stuck = slot.worker;
      slot.worker = undefined;
      this.restarts++;
      if (stuck) stuck.terminate().catch(() => {});
      this.finish(slot, { skipped: 'timeout' });
    }, ms);
  }

  finish(slot, result) {
    const { resolve, timer } = slot.current;
    clearTimeout(timer);
    slot.current = undefined;
    resolve(result);
    this.pump();
  }

  pump() {
    clearTimeout(this.idleTimer);
    for (const slot of this.slots) {
      if (slot.current) continue;
      const job = this.queue.shift();
      if (!job) break;
      if (!slot.worker) this.start(slot);
      const id = this.nextId++;
      slot.current = { id, resolve: job.resolve, timer: undefined };
      this.arm(slot, slot.ready ? this.timeBudgetMs : START_BUDGET_MS);
      slot.worker.postMessage({ id, file: job.file });
    }
    if (this.queue.length === 0 && this.slots.every((slot) => !slot.current)) {
      this.idleTimer = setTimeout(() => this.stop(), IDLE_MS);
      this.idleTimer.unref();
    }
  }

  stop() {
    for (const slot of this.slots) {
      const { worker } = slot;
      slot.worker = undefined;
      if (worker) worker.terminate().catch(() => {});
    }
  }
}

module.exports = { TagReader, TIME_BUDGET_MS, TAG_BUDGET_BYTES };
