'use strict';

// The backend as the page and strangers reach it over HTTP: who is refused,
// the list in pages, covers, the files the user opens, and hostile files in
// the folder while the flag and the media go on answering.

const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { Backend, until } = require('./harness');
const fixtures = require('./fixtures');

function folderWith(t, files) {
  const dir = fixtures.temporaryDir('backend');
  const music = path.join(dir, 'music');
  fs.mkdirSync(music);
  for (const [name, write] of Object.entries(files)) {
    const file = path.join(music, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (typeof write === 'function') write(file);
    else fs.writeFileSync(file, write);
  }
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return { dir, music, data: path.join(dir, 'data') };
}

async function started(t, environment) {
  const backend = await Backend.start(environment);
  t.after(() => backend.stop());
  return backend;
}

test('without the token, from a foreign page or under another name nothing is told', async (t) => {
  const { music } = folderWith(t, { 'a.mp3': (f) => fixtures.writeMp3WithTag(f, { title: 'A', cover: fixtures.png(1) }) });
  const backend = await started(t, { TAVRO_MUSIC_DIR: music });
  const list = (await backend.get('/api/tracks')).json();
  const track = list.tracks[0];
  const media = new URL(track.url).pathname;
  const cover = new URL(track.artwork).pathname;
  const paths = ['/api/tracks', '/api/library/status', media, cover, '/generated/arpeggio.wav', '/no/such'];
  const callers = [
    ['no token', { token: false }, 401],
    ['a wrong token', { token: false, headers: { 'X-Tavro-Token': '0'.repeat(32) } }, 401],
    ['a foreign page', { headers: { Origin: 'https://evil.example' } }, 403],
    ['a rebound name', { headers: { Host: `evil.example:${backend.port}` } }, 403],
    ['the default port, not this one', { headers: { Host: '127.0.0.1:3213' } }, 403],
  ];
  for (const pathname of paths) {
    for (const [who, options, status] of callers) {
      const answer = await backend.get(pathname, options);
      assert.strictEqual(answer.status, status, `${pathname} by ${who}`);
      assert.ok(answer.body.length <= 64 && !answer.body.includes('a.mp3'), `${pathname} by ${who}`);
    }
  }
  const opened = await backend.post('/api/open', JSON.stringify({ paths: [path.join(music, 'a.mp3')] }), { token: false });
  assert.strictEqual(opened.status, 401);
});

test('a media path leads only to the folder\'s visible files, however it is spelt', async (t) => {
  const { music, dir } = folderWith(t, { 'a.mp3': 'inside', '.hidden.mp3': 'hidden', 'sub/b.mp3': 'deeper' });
  fs.writeFileSync(path.join(dir, 'outside.mp3'), 'outside');
  const backend = await started(t, { TAVRO_MUSIC_DIR: music });
  const list = (await backend.get('/api/tracks')).json();
  const base = new URL(list.tracks.find((tr) => tr.key === 'music:a.mp3').url).pathname.replace(/a\.mp3$/, '');
  const cases = [
    ['a.mp3', 200], ['sub/b.mp3', 200], ['sub%2Fb.mp3', 200],
    ['../outside.mp3', 404], ['%2e%2e/outside.mp3', 404], ['sub/%2E%2E/%2E%2E/outside.mp3', 404],
    ['%2e%2e%2foutside.mp3', 404], ['.hidden.mp3', 404], ['%2ehidden.mp3', 404], ['a.mp3%00', 404], ['%E0%A4%A', 400],
  ];
  for (const [name, status] of cases) {
    const answer = await backend.get(base + name);
    assert.strictEqual(answer.status, status, name);
    if (status !== 200) assert.ok(!/outside|hidden/.test(answer.body.toString()), name);
  }
});

test('media and covers are served in byte ranges', async (t) => {
  const bytes = crypto.randomBytes(10000);
  const cover = fixtures.png(9);
  const { music } = folderWith(t, {
    'a.wav': bytes, 'c.mp3': (f) => fixtures.writeMp3WithTag(f, { title: 'C', cover }),
  });
  const backend = await started(t, { TAVRO_MUSIC_DIR: music });
  const { tracks } = (await backend.get('/api/tracks')).json();
  const media = backend.local(tracks.find((tr) => tr.key === 'music:a.wav').url);
  const ranges = [
    [undefined, 200, 0, 9999],
    ['bytes=0-99', 206, 0, 99],
    ['bytes=9990-', 206, 9990, 9999],
    ['bytes=-10', 206, 9990, 9999],
    ['bytes=9000-20000', 206, 9000, 9999],
    ['bytes=10000-', 416],
    ['bytes=5-2', 200, 0, 9999],       // unreadable: the whole file
    ['bytes=0-1,5-6', 200, 0, 9999],   // several: the whole file
  ];
  for (const [range, status, start, end] of ranges) {
    const answer = await backend.get(media, { token: false, headers: range ? { Range: range } : {} });
    assert.strictEqual(answer.status, status, range);
    if (status === 416) {
      assert.strictEqual(answer.headers['content-range'], 'bytes */10000');
      continue;
    }
    assert.deepStrictEqual(answer.body, bytes.subarray(start, end + 1), range);
    if (status === 206) assert.strictEqual(answer.headers['content-range'], `bytes ${start}-${end}/10000`, range);
  }
  const artwork = tracks.find((tr) => tr.key === 'music:c.mp3').artwork;
  const hash = crypto.createHash('sha256').update(cover).digest('hex');
  assert.strictEqual(new URL(artwork).pathname, `/covers/${hash}.png`);
  const image = await backend.get(backend.local(artwork), { token: false });
  assert.strictEqual(image.status, 200);
  assert.deepStrictEqual(image.body, cover);
  assert.strictEqual(image.headers['content-type'], 'image/png');
  assert.strictEqual(image.headers['cache-control'], 'public, max-age=31536000, immutable');
  for (const name of [`${'0'.repeat(64)}.png`, `${hash}.gif`, `${hash.slice(1)}.png`, `../${hash}.png`]) {
    assert.strictEqual((await backend.get(`/covers/${name}`)).status, 404, name);
  }
});

test('the list comes in pages, in order, with its counts and version', async (t) => {
  const files = {};
  for (let i = 0; i < 25; i++) files[`t${String(i).padStart(2, '0')}.mp3`] = `not really audio ${i}`;
  const { music, data } = folderWith(t, files);
  const backend = await started(t, { TAVRO_MUSIC_DIR: music, TAVRO_DATA_DIR: data });
  const whole = (await backend.get('/api/tracks')).json();
  assert.strictEqual(whole.total, 25);
  assert.strictEqual(whole.tracks.length, 25);
  assert.strictEqual(whole.source, 'folder');
  assert.strictEqual(whole.scanning, false);
  assert.strictEqual(whole.skipped, 0);
  assert.deepStrictEqual(whole.tracks.slice(0, 2).map((tr) => tr.title), ['t00', 't01']);  // no tags: by name
  const keys = whole.tracks.map((tr) => tr.key);
  assert.deepStrictEqual(keys, [...keys].sort());
  for (const field of ['key', 'title', 'artist', 'album', 'albumArtist', 'disc', 'track', 'duration', 'artwork', 'url']) {
    assert.ok(field in whole.tracks[0], field);
  }
  const pages = [
    ['offset=0&limit=10', 0, 10], ['offset=20&limit=10', 20, 5], ['offset=30&limit=10', 25, 0], ['limit=3', 0, 3],
    ['offset=24', 24, 1], ['offset=0&limit=5000', 0, 25],
  ];
  for (const [query, offset, count] of pages) {
    const page = (await backend.get(`/api/tracks?${query}`)).json();
    assert.strictEqual(page.offset, offset, query);
    assert.strictEqual(page.total, 25, query);
    assert.deepStrictEqual(page.tracks.map((tr) => tr.key), keys.slice(offset, offset + count), query);
  }
  for (const query of ['offset=-1', 'limit=x', 'offset=1.5']) {
    assert.strictEqual((await backend.get(`/api/tracks?${query}`)).status, 400, query);
  }
  const status = await backend.status();
  assert.deepStrictEqual(Object.keys(status).sort(), ['scanning', 'skipped', 'skippedReasons', 'source', 'total', 'version']);
  fs.writeFileSync(path.join(music, 'new.mp3'), 'one more');
  const changed = await until(async () => { const s = await backend.status(); return !s.scanning && s.total === 26 && s; },
    { what: 'the watcher to list the new file' });
  assert.ok(changed.version > status.version);
});

test('an index written in one run lists the folder in the next before its scan ends', async (t) => {
  const files = {};
  for (let i = 0; i < 40; i++) {
    files[`${i}.mp3`] = (f) => fixtures.writeMp3WithTag(f, { title: `Song ${String(i).padStart(2, '0')}` });
  }
  const { music, data } = folderWith(t, files);
  const first = await Backend.start({ TAVRO_MUSIC_DIR: music, TAVRO_DATA_DIR: data });
  await first.scanned();
  await first.stop();
  // The next run's scan has a slow file to read; the stored list is there
  // before it.
  fixtures.writeMp3WithTag(path.join(music, 'huge.mp3'), { title: 'Huge', padding: 16 << 20 });
  const second = await started(t, { TAVRO_MUSIC_DIR: music, TAVRO_DATA_DIR: data });
  const page = (await second.get('/api/tracks?offset=0&limit=5')).json();
  assert.strictEqual(page.total, 40);
  assert.deepStrictEqual(page.tracks.map((tr) => tr.title), ['Song 00', 'Song 01', 'Song 02', 'Song 03', 'Song 04']);
  const done = await second.scanned();
  assert.strictEqual(done.total, 41);
  assert.deepStrictEqual(done.skippedReasons, { 'too-large': 1 });
});

test('hostile files leave the flag, the list and the media answering', async (t) => {
  const files = {};
  for (let i = 0; i < 30; i++) files[`good/${i}.mp3`] = (f) => fixtures.writeMp3WithTag(f, { title: `Good ${i}` });
  const { music } = folderWith(t, files);
  const hostile = fixtures.writeHostile(music);
  // Three more huge tags: too large each, read one after another, never at once.
  for (let i = 0; i < 3; i++) fs.copyFileSync(hostile.hugeTag, path.join(music, `huge-${i}.mp3`));
  const backend = await started(t, { TAVRO_MUSIC_DIR: music });
  // A request that is not answered at all fails the test (the client's
  // timeout): a backend stopped by a file never answers again.
  const ask = (pathname, options) => backend.get(pathname, options);
  let status;
  do {
    assert.strictEqual((await ask('/__qishui-open-flag', { token: false })).status, 200);
    assert.strictEqual((await ask('/api/tracks?offset=0&limit=50')).status, 200);
    status = (await ask('/api/library/status')).json();
  } while (status.scanning);
  assert.strictEqual(status.total, 30 + 4 + 3);
  assert.strictEqual(status.skippedReasons['too-large'], 4);
  const { tracks } = (await backend.get('/api/tracks')).json();
  const good = tracks.find((tr) => tr.title === 'Good 0');
  const range = await backend.get(backend.local(good.url), { token: false, headers: { Range: 'bytes=0-9' } });
  assert.strictEqual(range.status, 206);
  assert.strictEqual(range.body.length, 10);
  assert.ok(tracks.some((tr) => tr.title === 'huge-tag'), 'a skipped file is listed by its name');
});

test('opened files are checked one by one and playable by their URL', async (t) => {
  const { dir, music } = folderWith(t, {});
  const elsewhere = path.join(dir, 'elsewhere');
  fs.mkdirSync(elsewhere);
  const song = path.join(elsewhere, 'song.mp3');
  fixtures.writeMp3WithTag(song, { title: 'Opened', cover: fixtures.png(4) });
  const wav = path.join(elsewhere, 'tone.wav');
  fs.writeFileSync(wav, Buffer.concat([Buffer.from('RIFF\0\0\0\0WAVEfmt ', 'latin1'), Buffer.alloc(40)]));
  fs.writeFileSync(path.join(elsewhere, 'fake.mp3'), 'plain text, not audio');
  fs.writeFileSync(path.join(elsewhere, 'notes.txt'), 'ID3 not audio by name');
  const backend = await started(t, { TAVRO_MUSIC_DIR: music });
  const given = [
    [wav, null],
    ['relative/song.mp3', 'not-absolute'],
    [path.join(elsewhere, 'missing.mp3'), 'not-found'],
    [elsewhere, 'not-a-file'],
    ['/dev/zero', 'not-a-file'],
    [path.join(elsewhere, 'fake.mp3'), 'not-audio'],
    [path.join(elsewhere, 'notes.txt'), 'not-audio'],
    [song, null],
    [42, 'invalid'],
  ];
  const answer = await backend.post('/api/open', JSON.stringify({ paths: given.map(([p]) => p) }),
    { headers: { 'Content-Type': 'application/json' } });
  assert.strictEqual(answer.status, 200);
  const { tracks, refused } = answer.json();
  assert.deepStrictEqual(refused, given.filter(([, reason]) => reason).map(([p, reason]) => ({
    path: typeof p === 'string' ? p : null, reason })));
  assert.deepStrictEqual(tracks.map((tr) => tr.title), ['tone', 'Opened']);
  assert.ok(tracks[1].artwork);
  const played = await backend.get(backend.local(tracks[1].url), { token: false, headers: { Range: 'bytes=0-2' } });
  assert.strictEqual(played.status, 206);
  assert.strictEqual(played.body.toString('latin1'), 'ID3');
  // The same file again: the same track.
  const again = (await backend.post('/api/open', JSON.stringify({ paths: [song] }))).json();
  assert.strictEqual(again.tracks[0].url, tracks[1].url);
  // An id that was never handed out.
  assert.strictEqual((await backend.get('/opened/0000000000000000/song.mp3')).status, 404);

  const bodies = [
    ['not JSON', '{"paths": [', 400],
    ['no list', JSON.stringify({ paths: song }), 400],
    ['too large', JSON.stringify({ paths: [song, 'x'.repeat(2 << 20)] }), 413],
  ];
  for (const [what, body, status] of bodies) {
    assert.strictEqual((await backend.post('/api/open', body)).status, status, what);
  }
  assert.strictEqual((await backend.get('/api/open')).status, 405);
  // The page's own POST is preflighted for its token and its JSON.
  const preflight = await backend.get('/api/open', { token: false, method: 'OPTIONS', headers: {
    Origin: 'tavro-app://localhost', 'Access-Control-Request-Method': 'POST',
    'Access-Control-Request-Headers': 'content-type,x-tavro-token' } });
  assert.strictEqual(preflight.status, 204);
  assert.match(preflight.headers['access-control-allow-headers'], /X-Tavro-Token/);
  assert.match(preflight.headers['access-control-allow-headers'], /Content-Type/);
  assert.strictEqual((await backend.post('/api/tracks', '{}')).status, 405);
  assert.strictEqual((await backend.get('/__qishui-open-flag', { token: false })).body.toString(), 'false');
});

test('the login page lowers the flag when it is left, by a beacon the backend takes', async (t) => {
  const backend = await started(t, {});
  const page = (await backend.get('/qishui-login/login.html', { token: false })).body.toString();
  assert.match(page, /addEventListener\('pagehide'/);
  assert.match(page, /sendBeacon\(LOWER\)/);
  assert.match(page, /stand-in/i);
  const own = `http://127.0.0.1:${backend.port}`;
  assert.strictEqual((await backend.post('/__qishui-open-flag/raise', '', { token: false })).body.toString(), 'true');
  // What a beacon without data sends: a POST from the page's own origin.
  const beacon = await backend.post('/__qishui-open-flag/lower', '', {
    token: false, headers: { Origin: own, 'Content-Type': 'text/plain;charset=UTF-8' } });
  assert.strictEqual(beacon.status, 200);
  assert.strictEqual(beacon.body.toString(), 'false');
});
