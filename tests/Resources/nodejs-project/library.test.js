'use strict';

// The library over a folder: the index kept across runs (reused by size and
// modification time, replaced when damaged), the listing's order and
// counts, and the watcher.

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const project = '../../../Resources/public/nodejs-project/lib';
const { Library } = require(`${project}/library`);
const { MusicFolder } = require(`${project}/music-folder`);
const { Covers } = require(`${project}/covers`);
const { indexFile } = require(`${project}/library-index`);
const { temporaryDir } = require('./fixtures');
const { until } = require('./harness');

// Tags from the file's own text ("title|artist|album|albumArtist|disc|track"),
// and a record of which files were read.
class FakeReader {
  constructor() { this.reads = []; }
  async read(file) {
    this.reads.push(path.basename(file));
    const text = fs.readFileSync(file, 'utf8');
    if (text === 'timeout') return { skipped: 'timeout' };
    const [title = '', artist = '', album = '', albumArtist = '', disc, track] = text.split('|');
    const number = (v) => (v ? Number(v) : null);
    return { tags: { title, artist, album, albumArtist, disc: number(disc), track: number(track), duration: 1 } };
  }
  stop() {}
}

function setUp(t, files) {
  const dir = temporaryDir('library');
  const music = path.join(dir, 'music');
  const data = path.join(dir, 'data');
  fs.mkdirSync(music);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(music, name), text);
  t.after(() => fs.rmSync(dir, { recursive: true }));
  const libraries = [];
  const open = async (options = {}) => {
    const reader = new FakeReader();
    const library = new Library({ folder: new MusicFolder(music, options), dataDir: data, reader, covers: new Covers(data) });
    libraries.push(library);
    await library.start();
    return { library, reader };
  };
  t.after(() => libraries.forEach((library) => library.stop()));
  return { music, data, open };
}

const titles = (library) => library.sorted().map((entry) => entry.title || entry.relative);

test('the list is ordered by album artist, album, disc, track, title, then path', async (t) => {
  const { open } = setUp(t, {
    'z.mp3': 'Second|b|Album|Band|1|2',
    'y.mp3': 'First|b|Album|band|1|1',     // case does not part "Band" from "band"
    'x.mp3': 'Disc two|b|Album|Band|2|1',
    'w.mp3': 'Alone|Écho||||',            // no album artist: the artist stands in
    'v.mp3': 'Other album|b|Zeta|Band|1|1',
    'u.mp3': 'same|c|Same||||',
    't.mp3': 'Same|c|Same||||',           // equal but for case: by path
    's.mp3': 'Unnumbered|b|Album|Band||',
    'r.mp3': '',                          // untagged: after the tagged
  });
  const { library } = await open();
  await library.firstScan;
  assert.deepStrictEqual(titles(library),
    ['First', 'Second', 'Disc two', 'Unnumbered', 'Other album', 'Same', 'same', 'Alone', 'r.mp3']);
  assert.deepStrictEqual(library.sorted().slice(-4).map((e) => e.relative), ['t.mp3', 'u.mp3', 'w.mp3', 'r.mp3']);
  assert.ok(library.status().version > 1);
});

test('a restart lists the stored index at once and reads only what changed', async (t) => {
  const { music, data, open } = setUp(t, { 'a.mp3': 'A|x', 'b.mp3': 'B|x', 'c.mp3': 'C|x', 'slow.mp3': 'timeout' });
  const first = await open();
  await first.library.firstScan;
  assert.deepStrictEqual(first.reader.reads.sort(), ['a.mp3', 'b.mp3', 'c.mp3', 'slow.mp3']);
  assert.deepStrictEqual(first.library.status().skippedReasons, { timeout: 1 });
  first.library.stop();
  assert.deepStrictEqual(fs.readdirSync(data).filter((name) => name.includes('tmp')), []);

  fs.writeFileSync(path.join(music, 'b.mp3'), 'B changed|x');   // new size
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(path.join(music, 'c.mp3'), later, later);         // new time
  fs.rmSync(path.join(music, 'a.mp3'));
  fs.writeFileSync(path.join(music, 'd.mp3'), 'D|x');

  const second = await open();
  // Before its scan has read anything: the stored list, as it was.
  assert.deepStrictEqual(titles(second.library), ['A', 'B', 'C', 'slow.mp3']);
  assert.strictEqual(second.library.fromIndex, true);
  await second.library.firstScan;
  assert.deepStrictEqual(second.reader.reads.sort(), ['b.mp3', 'c.mp3', 'd.mp3']);  // a timed-out file is not retried
  assert.deepStrictEqual(titles(second.library), ['B changed', 'C', 'D', 'slow.mp3']);
  assert.strictEqual(second.library.status().skipped, 1);
});

test('a damaged or foreign index is replaced by a fresh scan, with one line said', async (t) => {
  const cases = [
    ['not JSON', '{"format": 1, "rows": [', /damaged/],
    ['another format', JSON.stringify({ format: 99, rows: [] }), /another format/],
    ['a damaged row', (folder) => JSON.stringify({ format: 1, folder, rows: [['a.mp3', 'big', 0]] }), /damaged/],
    ['another folder', JSON.stringify({ format: 1, folder: '/elsewhere', rows: [] }), null],
  ];
  for (const [what, stored, said] of cases) {
    await t.test(what, async (tt) => {
      const { music, data, open } = setUp(tt, { 'a.mp3': 'A|x' });
      fs.mkdirSync(data);
      fs.writeFileSync(indexFile(data), typeof stored === 'function' ? stored(fs.realpathSync(music)) : stored);
      const lines = [];
      const error = console.error;
      console.error = (line) => lines.push(line);
      try {
        const { library, reader } = await open();
        await library.firstScan;
        assert.deepStrictEqual(reader.reads, ['a.mp3']);
        assert.deepStrictEqual(titles(library), ['A']);
      } finally {
        console.error = error;
      }
      if (said) {
        assert.strictEqual(lines.length, 1, lines.join('\n'));
        assert.match(lines[0], said);
      } else {
        assert.deepStrictEqual(lines, []);
      }
      // The fresh index took its place.
      assert.strictEqual(JSON.parse(fs.readFileSync(indexFile(data), 'utf8')).rows.length, 1);
    });
  }
});

test('files beyond the cap are counted as skipped for the limit', async (t) => {
  const { open } = setUp(t, { '1.mp3': 'a', '2.mp3': 'b', '3.mp3': 'c' });
  const { library } = await open({ maxFiles: 2 });
  await library.firstScan;
  const status = library.status();
  assert.strictEqual(status.total, 2);
  assert.strictEqual(status.skipped, 1);
  assert.deepStrictEqual(status.skippedReasons, { limit: 1 });
});

test('the watcher picks up added, changed and removed files, in a subfolder too', async (t) => {
  const { music, open } = setUp(t, { 'a.mp3': 'A|x' });
  fs.mkdirSync(path.join(music, 'sub'));
  const { library } = await open();
  await library.firstScan;
  const listed = () => titles(library).join(',');
  const steps = [
    [() => fs.writeFileSync(path.join(music, 'sub', 'b.mp3'), 'B|x'), 'A,B'],
    [() => fs.writeFileSync(path.join(music, 'a.mp3'), 'A2|x'), 'A2,B'],
    [() => fs.rmSync(path.join(music, 'sub', 'b.mp3')), 'A2'],
    [() => { fs.mkdirSync(path.join(music, 'new')); fs.writeFileSync(path.join(music, 'new', 'c.mp3'), 'C|x'); }, 'A2,C'],
  ];
  for (const [change, expected] of steps) {
    const version = library.status().version;
    change();
    await until(() => !library.scanning && listed() === expected, { what: `the list ${expected}, not ${listed()}` });
    assert.ok(library.status().version > version);
  }
});
