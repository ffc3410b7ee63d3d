'use strict';

// Tags and covers of every listed format through the worker, and the files
// that must not stop it: too large, cut short, or making the parser loop.

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { TagReader } = require('../../../Resources/public/nodejs-project/lib/tag-reader');
const fixtures = require('./fixtures');

const TAGS = { title: 'Тишина — 静けさ', artist: 'Zoë Ämsel', album: 'Álbum ☆', albumArtist: 'Various', track: 7, disc: 2 };

test('every listed format gives its tags', async (t) => {
  const dir = fixtures.temporaryDir('formats');
  const reader = new TagReader();
  t.after(() => { reader.stop(); fs.rmSync(dir, { recursive: true }); });
  // RIFF INFO has no album artist, disc or track.
  const expected = {
    flac: TAGS, mp3: TAGS, ogg: TAGS, opus: TAGS, m4a: TAGS,
    wav: { title: TAGS.title, artist: TAGS.artist, album: TAGS.album, albumArtist: '', track: null, disc: null },
  };
  for (const [ext, tags] of Object.entries(expected)) {
    const missing = fixtures.missingFor(ext);
    if (missing.length > 0) {
      t.diagnostic(`.${ext} not made: GStreamer lacks ${missing.join(', ')}`);
      continue;
    }
    const file = path.join(dir, `tagged.${ext}`);
    fixtures.writeTagged(file, TAGS);
    const result = await reader.read(file);
    assert.ok(result.tags, `${ext}: ${JSON.stringify(result)}`);
    const { duration, ...read } = result.tags;
    assert.deepStrictEqual(read, tags, ext);
    assert.ok(duration > 0.3 && duration < 0.6, `${ext}: duration ${duration}`);
  }
});

test('an embedded cover comes with the name of its content hash', async (t) => {
  const dir = fixtures.temporaryDir('cover');
  const reader = new TagReader();
  t.after(() => { reader.stop(); fs.rmSync(dir, { recursive: true }); });
  const cover = fixtures.png(7);
  fixtures.writeMp3WithTag(path.join(dir, 'a.mp3'), { title: 'With cover', cover });
  fixtures.writeMp3WithTag(path.join(dir, 'b.mp3'), { title: 'No cover' });
  const withCover = await reader.read(path.join(dir, 'a.mp3'));
  const hash = require('node:crypto').createHash('sha256').update(cover).digest('hex');
  assert.strictEqual(withCover.tags.title, 'With cover');
  assert.strictEqual(withCover.cover.name, `${hash}.png`);
  assert.deepStrictEqual(Buffer.from(withCover.cover.bytes), cover);
  assert.strictEqual((await reader.read(path.join(dir, 'b.mp3'))).cover, undefined);
});

test('hostile files are skipped with their reason and the reader goes on', async (t) => {
  const dir = fixtures.temporaryDir('hostile');
  const reader = new TagReader();
  t.after(() => { reader.stop(); fs.rmSync(dir, { recursive: true }); });
  const files = fixtures.writeHostile(dir);
  const good = path.join(dir, 'good.mp3');
  fixtures.writeMp3WithTag(good, { title: 'Good' });
  const cases = [
    [files.hugeTag, { skipped: 'too-large' }],
    [files.shortOgg, undefined],
    [files.truncatedFlac, undefined],
    [files.truncatedMp4, undefined],
    [good, { title: 'Good' }],
  ];
  for (const [file, expected] of cases) {
    const result = await reader.read(file);
    if (expected && expected.skipped) assert.deepStrictEqual(result, expected, file);
    else if (expected) assert.strictEqual(result.tags.title, expected.title, file);
    // Cut-off files either yield what could be read or are unreadable;
    // either way an answer comes.
    else assert.ok(result.tags || result.skipped === 'unreadable', `${file}: ${JSON.stringify(result)}`);
  }
});

test('a parse that never ends is cut at the time budget, and the next file is read', async (t) => {
  const dir = fixtures.temporaryDir('loop');
  // A stand-in worker that loops without yielding on files named "loop".
  const worker = path.join(dir, 'looping-worker.js');
  fs.writeFileSync(worker, `
    const { parentPort } = require('worker_threads');
    parentPort.postMessage({ ready: true });
    parentPort.on('message', ({ id, file }) => {
      if (file.includes('loop')) for (;;) {}
      parentPort.postMessage({ id, tags: { title: file } });
    });`);
  const reader = new TagReader({ timeBudgetMs: 300, workerFile: worker });
  t.after(() => { reader.stop(); fs.rmSync(dir, { recursive: true }); });
  const results = await Promise.all(['a', 'loop-1', 'b', 'loop-2', 'c'].map((name) => reader.read(name)));
  assert.deepStrictEqual(results, [
    { tags: { title: 'a' } }, { skipped: 'timeout' }, { tags: { title: 'b' } }, { skipped: 'timeout' }, { tags: { title: 'c' } },
  ]);
  assert.strictEqual(reader.restarts, 2);
});

test('a worker slow to start does not use up its first file\'s time budget', async (t) => {
  const dir = fixtures.temporaryDir('slow-start');
  // Ready only well after the budget, as a worker loading its parser on a
  // busy machine can be.
  const worker = path.join(dir, 'slow-worker.js');
  fs.writeFileSync(worker, `
    const { parentPort } = require('worker_threads');
    const loaded = new Promise((resolve) => setTimeout(resolve, 900));
    loaded.then(() => parentPort.postMessage({ ready: true }));
    parentPort.on('message', async ({ id, file }) => {
      await loaded;
      parentPort.postMessage({ id, tags: { title: file } });
    });`);
  const reader = new TagReader({ timeBudgetMs: 300, workerFile: worker, workers: 1 });
  t.after(() => { reader.stop(); fs.rmSync(dir, { recursive: true }); });
  assert.deepStrictEqual(await reader.read('first'), { tags: { title: 'first' } });
  assert.strictEqual(reader.restarts, 0);
});
