'use strict';

// The folder walk and the one way from a request's name back to a file.

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { MusicFolder } = require('../../../Resources/public/nodejs-project/lib/music-folder');
const { temporaryDir } = require('./fixtures');

function layout(files, links = {}) {
  const dir = temporaryDir('walk');
  const root = path.join(dir, 'music');
  for (const file of files) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), file);
  }
  for (const [link, target] of Object.entries(links)) fs.symlinkSync(target, path.join(root, link));
  return { dir, root };
}

test('the walk lists audio files and follows links only where they stay inside and visible', async () => {
  const deep = Array.from({ length: 40 }, (_, i) => `d${i}`).join('/');
  const { dir, root } = layout(
    ['a.mp3', 'b.txt', 'sub/c.FLAC', '.hidden.mp3', '.secret/d.ogg', 'sub/.deep.opus', `${deep}/e.m4a`, '../outside.mp3',
      'loop/f.wav'],
    { 'to-a.mp3': 'a.mp3', 'to-hidden.mp3': '.hidden.mp3', 'to-secret': '.secret', 'to-outside.mp3': '../outside.mp3',
      'loop/back': '..', 'dangling.mp3': 'nowhere.mp3' });
  const walked = await new MusicFolder(root).walk();
  const listed = walked.files.map((f) => f.relative).sort();
  assert.deepStrictEqual(listed, ['a.mp3', `${deep}/e.m4a`, 'loop/f.wav', 'sub/c.FLAC', 'to-a.mp3']);
  const a = walked.files.find((f) => f.relative === 'a.mp3');
  assert.strictEqual(a.size, 'a.mp3'.length);
  assert.strictEqual(a.path, fs.realpathSync(path.join(root, 'a.mp3')));
  // The loop's link leads back to the root, walked once already.
  assert.strictEqual(new Set(walked.folders).size, walked.folders.length);
  assert.strictEqual(walked.overLimit, 0);
  fs.rmSync(dir, { recursive: true });
});

test('files beyond the cap are counted, not dropped in silence', async () => {
  const { dir, root } = layout(['1.mp3', '2.mp3', '3.mp3', 'x/4.mp3', 'x/5.mp3']);
  const walked = await new MusicFolder(root, { maxFiles: 3 }).walk();
  assert.strictEqual(walked.files.length, 3);
  assert.strictEqual(walked.overLimit, 2);
  fs.rmSync(dir, { recursive: true });
});

test('no folder, no files', async () => {
  const walked = await new MusicFolder('/nonexistent/tavro-music').walk();
  assert.deepStrictEqual(walked.files, []);
});

test('a request name resolves only to a visible audio file inside the folder', async () => {
  const { dir, root } = layout(['a.mp3', 'sub/b.ogg', '.hidden.mp3', 'notes.txt', '../outside.mp3'],
    { 'out.mp3': '../outside.mp3', 'in.mp3': 'a.mp3', 'shown.mp3': '.hidden.mp3' });
  const folder = new MusicFolder(root);
  const cases = [
    ['a.mp3', true],
    ['sub/b.ogg', true],
    ['in.mp3', true],
    ['../outside.mp3', false],
    ['sub/../../outside.mp3', false],
    ['out.mp3', false],
    ['.hidden.mp3', false],
    ['shown.mp3', false],
    ['sub//b.ogg', false],
    ['sub\\b.ogg', false],
    ['/etc/passwd', false],
    ['a.mp3\0.mp3', false],
    ['notes.txt', false],
    ['sub', false],
    ['missing.mp3', false],
  ];
  for (const [name, served] of cases) {
    const file = await folder.resolve(name);
    assert.strictEqual(Boolean(file), served, name);
    if (file) assert.ok(file.path.startsWith(fs.realpathSync(root) + path.sep), name);
  }
  fs.rmSync(dir, { recursive: true });
});
