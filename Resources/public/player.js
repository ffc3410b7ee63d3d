'use strict';
// The player: the backend's library played through a media element, with the
// desktop's media controls through the Media Session API, and the host told
// what plays on the "tavroPlayback" channel.
(() => {
  const FALLBACK_BACKEND = 'http://127.0.0.1:3213';
  const SNAPSHOT_EVERY_MS = 5000;
  const RETRY_MS = 1000;
  // The backend starts beside the page and may listen only just after the
  // page's first request: while it may still be starting, the page asks
  // again soon rather than a second later.
  const RETRY_SOON_MS = 100;
  const BACKEND_STARTING_MS = 3000;
  const PAGE_SIZE = 500;
  // The backend's largest page: the rest of a large list in a few requests.
  const REST_PAGE_SIZE = 5000;
  const SCAN_POLL_MS = 1000;
  const ROW_HEIGHT = 56;  // must match .rows li in player.css
  const OVERSCAN_ROWS = 6;
  // The page's own copy of the last snapshot it sent: the first document of a
  // run loads before the host hands the stored one over.
  const SAVED_SNAPSHOT = 'tavro.player.lastSnapshot';
  const SAVED_SETTINGS = 'tavro.player.settings';

  const $ = (id) => document.getElementById(id);
  const tavro = () => window.tavro || {};
  const backend = () => (typeof tavro().backend === 'string' && tavro().backend) || FALLBACK_BACKEND;

  // The backend answers only with this run's token, which the host gives its
  // own documents; the track list's media URLs carry it already. Without it
  // (an older host, the page opened elsewhere) the backend answers 401.
  function backendHeaders(extra = {}) {
    const token = tavro().backendToken;
    return typeof token === 'string' ? { 'X-Tavro-Token': token, ...extra } : extra;
  }

  // Every call from the host lands here, so a script or a test can read it back.
  window.__tavroReceived = [];

  // ---- settings kept across restarts --------------------------------------

  const settings = { volume: 1, shuffle: false, repeat: 'none', notify: true };
  try {
    Object.assign(settings, JSON.parse(localStorage.getItem(SAVED_SETTINGS) || '{}'));
  } catch {
    // Unreadable: the defaults serve.
  }
  settings.volume = Math.min(1, Math.max(0, Number(settings.volume)));
  if (!Number.isFinite(settings.volume)) settings.volume = 1;
  if (!['none', 'one', 'all'].includes(settings.repeat)) settings.repeat = 'none';
  settings.shuffle = settings.shuffle === true;
  settings.notify = settings.notify !== false;
  function saveSettings() {
    try {
      localStorage.setItem(SAVED_SETTINGS, JSON.stringify(settings));
    } catch {
      // Storage full or off: kept for this run only.
    }
  }

  // ---- the library --------------------------------------------------------

  let library = [];                 // the backend's list, in its order
  const byKey = new Map();          // key -> track, with the files opened from the desktop
  const libraryStatus = { scanning: false, total: 0, skipped: 0, version: null, source: '' };

  function normalized(t) {
    return {
      key: String(t.key),
      title: t.title || '',
      artist: t.artist || '',
      album: t.album || '',
      albumArtist: t.albumArtist || t.artist || '',
      disc: Number(t.disc) || 0,
      track: Number(t.track) || 0,
      duration: Number(t.duration) || 0,
      artwork: typeof t.artwork === 'string' ? t.artwork : null,
      url: t.url,
    };
  }

  // Letters without case or accents, so that "beyonce" finds "Beyoncé".
  const folded = (text) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  const haystacks = new WeakMap();
  function matches(t, words) {
    if (!words.length) return true;
    let hay = haystacks.get(t);
    if (hay === undefined) haystacks.set(t, (hay = folded(`${t.title}\n${t.artist}\n${t.album}\n${t.albumArtist}`)));
    return words.every((w) => hay.includes(w));
  }

  async function request(path, options = {}) {
    const response = await fetch(`${backend()}${path}`, { cache: 'no-store', ...options,
                                                          headers: backendHeaders(options.headers) });
    if (!response.ok) throw Object.assign(new Error(`HTTP ${response.status}`), { status: response.status });
    return response.json();
  }

  async function untilAnswered(ask) {
    const began = performance.now();
    for (;;) {
      try {
        return await ask();
      } catch {
        status('Waiting for the library…');
        const wait = performance.now() - began < BACKEND_STARTING_MS ? RETRY_SOON_MS : RETRY_MS;
        await new Promise((resolve) => setTimeout(resolve, wait));
      }
    }
  }

  function takeStatus(from) {
    if (typeof from.scanning === 'boolean') libraryStatus.scanning = from.scanning;
    if (Number.isFinite(from.skipped)) libraryStatus.skipped = from.skipped;
    if ('version' in from) libraryStatus.version = from.version;
    if (typeof from.source === 'string') libraryStatus.source = from.source;
  }

  // The first page is shown as soon as it comes; once it tells the total,
  // the rest is asked for at once in larger pages (side by side, not one
  // after another) and shown whole. A backend without pages sends the list
  // whole at the first request.
  async function loadLibrary() {
    const ask = (offset, limit) => untilAnswered(() => request(`/api/tracks?offset=${offset}&limit=${limit}`));
    const first = await ask(0, PAGE_SIZE);
    const firstTracks = Array.isArray(first.tracks) ? first.tracks : [];
    takeStatus(first);
    const incoming = firstTracks.map(normalized);
    const total = Number.isFinite(first.total) ? first.total : incoming.length;
    libraryStatus.total = total;
    showLibrary(incoming);
    if (!Number.isFinite(first.total) || !firstTracks.length || incoming.length >= total) return incoming;
    const offsets = [];
    for (let offset = incoming.length; offset < total; offset += REST_PAGE_SIZE) offsets.push(offset);
    const pages = await Promise.all(offsets.map((offset) => ask(offset, REST_PAGE_SIZE)));
    let last = first;
    const take = (page) => {
      const tracks = Array.isArray(page.tracks) ? page.tracks : [];
      takeStatus(page);
      for (const t of tracks) incoming.push(normalized(t));
      last = page;
      return tracks.length;
    };
    // A page that does not start where the list so far ends (a backend with
    // smaller pages) leaves the rest to be asked for one page after another.
    for (const page of pages) {
      if (page.offset !== incoming.length || !take(page)) break;
    }
    while (incoming.length < (Number.isFinite(last.total) ? last.total : 0)) {
      if (!take(await ask(incoming.length, REST_PAGE_SIZE))) break;
    }
    libraryStatus.total = Number.isFinite(last.total) ? last.total : incoming.length;
    showLibrary(incoming);
    return incoming;
  }

  function showLibrary(tracks) {
    library = tracks.slice();
    for (const t of library) byKey.set(t.key, t);
    if (current) current = byKey.get(current.key) || current;
    if (contextIsLibrary) setContext(library);
    invalidateRows();
    renderSource();
    renderControls();
  }

  // While the backend scans, its status says when the list changed.
  let scanTimer = null;
  function followScan() {
    clearTimeout(scanTimer);
    if (!libraryStatus.scanning) return;
    scanTimer = setTimeout(async () => {
      try {
        const now = await request('/api/library/status');
        const changed = now.version !== libraryStatus.version;
        takeStatus(now);
        if (changed) {
          await loadLibrary();
          readyToPlay(resumePoint());
        } else {
          renderSource();
        }
      } catch (error) {
        if (error.status === 404) return;  // a backend without a status: the list is whole
      }
      followScan();
    }, SCAN_POLL_MS);
  }

  // ---- views and the virtual list -----------------------------------------

  let view = 'tracks';
  let drill = null;      // {kind: 'artist'|'album', name, artist} inside the artists or albums view
  let searchWords = [];
  let rows = [];         // what the list shows: {kind: 'track', track} | {kind: 'group', ...}
  let rowsStale = true;

  function albumOrder(a, b) {
    return (a.disc - b.disc) || (a.track - b.track) || a.title.localeCompare(b.title);
  }

  function groups(kind, tracks) {
    const found = new Map();
    for (const t of tracks) {
      const name = kind === 'artist' ? (t.albumArtist || t.artist) : t.album;
      const id = kind === 'artist' ? name : `${t.albumArtist}\n${t.album}`;
      let g = found.get(id);
      if (!g) found.set(id, (g = { kind: 'group', group: kind, name, artist: t.albumArtist, count: 0,
                                   artwork: null, id }));
      g.count += 1;
      if (!g.artwork && t.artwork) g.artwork = t.artwork;
    }
    return [...found.values()].sort((a, b) => (a.name || '\uffff').localeCompare(b.name || '\uffff', undefined,
                                                                               { sensitivity: 'base' }));
  }

  function visibleTracks() {
    let tracks = library.filter((t) => matches(t, searchWords));
    if (drill && drill.kind === 'artist') tracks = tracks.filter((t) => (t.albumArtist || t.artist) === drill.id);
    if (drill && drill.kind === 'album') {
      tracks = tracks.filter((t) => `${t.albumArtist}\n${t.album}` === drill.id).sort(albumOrder);
    }
    return tracks;
  }

  function buildRows() {
    if (view === 'queue') {
      rows = upcoming().map((t, i) => ({ kind: 'track', track: t, queued: i < upNext.length }));
    } else if ((view === 'artists' || view === 'albums') && !drill) {
      rows = groups(view === 'artists' ? 'artist' : 'album', library.filter((t) => matches(t, searchWords)));
    } else {
      rows = visibleTracks().map((t) => ({ kind: 'track', track: t }));
    }
    rowsStale = false;
  }

  let renderQueued = false;
  function invalidateRows() {
    rowsStale = true;
    scheduleList();
  }
  function scheduleList() {
    if (renderQueued || document.hidden) return;
    renderQueued = true;
    requestAnimationFrame(() => {
      renderQueued = false;
      renderList();
    });
  }

  function cover(src, letter, className) {
    const box = document.createElement('span');
    box.className = className;
    if (src) {
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.alt = '';
      img.src = src;
      box.append(img);
    } else {
      box.textContent = (letter || '♪').trim().charAt(0).toUpperCase() || '♪';
    }
    return box;
  }

  function trackRow(r) {
    const t = r.track;
    const item = document.createElement('li');
    if (current && t.key === current.key) item.className = 'current';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'pick';
    button.dataset.key = t.key;
    const name = Object.assign(document.createElement('span'), { className: 'name' });
    name.append(Object.assign(document.createElement('b'), { textContent: t.title }),
                Object.assign(document.createElement('small'), {
                  textContent: [t.artist, t.album].filter(Boolean).join(' · ') || ' ' }));
    const length = Object.assign(document.createElement('span'), {
      className: 'length', textContent: t.duration ? formatTime(t.duration) : '' });
    button.append(cover(t.artwork, t.title, 'art'), name, length);
    const later = Object.assign(document.createElement('button'), {
      type: 'button', className: 'later', textContent: '+', title: 'Play next' });
    later.dataset.key = t.key;
    later.setAttribute('aria-label', `Play “${t.title}” next`);
    item.append(button, later);
    return item;
  }

  function groupRow(g) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'pick';
    button.dataset.group = g.group;
    button.dataset.id = g.id;
    const name = Object.assign(document.createElement('span'), { className: 'name' });
    const detail = g.group === 'album' ? [g.artist, `${g.count} tracks`] : [`${g.count} tracks`];
    name.append(Object.assign(document.createElement('b'), { textContent: g.name || 'Unknown' }),
                Object.assign(document.createElement('small'), { textContent: detail.filter(Boolean).join(' · ') }));
    button.append(cover(g.artwork, g.name, 'art'), name);
    item.append(button);
    return item;
  }

  // Only the rows in sight (and a few either side) are in the document, so
  // the page's memory does not grow with the library.
  function renderList() {
    if (rowsStale) buildRows();
    const list = $('list');
    const ol = $('tracks');
    ol.style.height = `${rows.length * ROW_HEIGHT}px`;
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS);
    const last = Math.min(rows.length, Math.ceil((list.scrollTop + list.clientHeight) / ROW_HEIGHT) + OVERSCAN_ROWS);
    const items = [];
    for (let i = first; i < last; i += 1) {
      const r = rows[i];
      const item = r.kind === 'track' ? trackRow(r) : groupRow(r);
      item.style.transform = `translateY(${i * ROW_HEIGHT}px)`;
      items.push(item);
    }
    ol.replaceChildren(...items);
    const empty = $('empty');
    empty.hidden = rows.length > 0;
    if (!rows.length) {
      empty.textContent = view === 'queue' ? 'Nothing queued.'
        : searchWords.length ? 'Nothing matches the search.'
          : libraryStatus.scanning ? 'Looking through your music…' : 'No audio files found in the music folder.';
    }
    $('crumb').hidden = !drill;
    if (drill) $('crumb-text').textContent = drill.name || 'Unknown';
    for (const b of document.querySelectorAll('.views .view')) b.classList.toggle('current', b.dataset.view === view);
  }

  function renderSource() {
    const parts = [];
    if (libraryStatus.source === 'generated') parts.push('sample tones (your music folder is empty)');
    if (libraryStatus.scanning) parts.push(`scanning… ${library.length}${libraryStatus.total > library.length ? ` of ${libraryStatus.total}` : ''}`);
    if (libraryStatus.skipped) parts.push(`${libraryStatus.skipped} skipped`);
    $('source').textContent = parts.join(' · ');
  }

  function setView(next) {
    view = next;
    drill = null;
    $('list').scrollTop = 0;
    invalidateRows();
  }

  // ---- the order of play ---------------------------------------------------

  let current = null;    // the track in the player
  let context = [];      // the tracks playback was started from, in their order
  let order = [];        // context in play order (shuffled when shuffle is on)
  let upNext = [];       // "play next", before the rest of the order
  let contextIsLibrary = false;

  function shuffled(tracks, first) {
    const rest = tracks.filter((t) => t !== first);
    for (let i = rest.length - 1; i > 0; i -= 1) {
      const j = Math.floor(Math.random() * (i + 1));
      [rest[i], rest[j]] = [rest[j], rest[i]];
    }
    return first ? [first, ...rest] : rest;
  }

  function setContext(tracks) {
    contextIsLibrary = tracks === library;
    context = tracks.slice();
    order = settings.shuffle ? shuffled(context, current) : context.slice();
  }

  function upcoming() {
    const at = current ? order.indexOf(current) : -1;
    const rest = order.slice(at + 1);
    if (settings.repeat === 'all') rest.push(...order.slice(0, Math.max(0, at)));
    return [...upNext, ...rest];
  }

  // The track after the current one; null at the end with repeat off.
  function following() {
    if (upNext.length) return upNext.shift();
    if (!order.length) setContext(library);
    const at = current ? order.indexOf(current) : -1;
    if (at + 1 < order.length) return order[at + 1];
    if (settings.repeat !== 'all' || !order.length) return null;
    if (settings.shuffle) order = shuffled(context, null);
    return order[0];
  }

  function preceding() {
    if (!order.length) setContext(library);
    const at = current ? order.indexOf(current) : -1;
    if (at > 0) return order[at - 1];
    return settings.repeat === 'all' ? order[order.length - 1] : order[0] || null;
  }

  // ---- playback ------------------------------------------------------------
  //
  // The engine's media element prepared while paused (a source loaded ahead,
  // or a seek made while paused) later stalls for about as long as it sat
  // waiting before its time moves, and a source swapped in an element that
  // played before, or an element let go while another starts, leaves a hole
  // in the sound. So a track starts (or starts again from a position chosen
  // while paused) in a new element given its position in the address
  // (#t=...), which plays at once; the element it replaces is let go only
  // once the new one is heard. Pause and resume keep the element.

  let audio = new Audio();
  let warm = false;          // `audio` has played since it was made: play() may resume it
  let startAt = 0;           // where the next new element starts
  let want = false;          // the listener asked for sound
  let advancing = false;     // time moved within the last moments
  let lastTime = -1;
  let lastAdvanceAt = 0;
  let askedAt = 0;           // when playback was last asked for (or recovered)
  let noSound = null;        // why nothing is heard, when the host said so
  let recoveries = 0;
  let recoverTimer = null;
  let heardKey = null;       // the last track that was heard, for notifications
  let heardAt = 0;           // the position when time last moved
  let lastStart = null;      // how the last play() came to be heard, for tests and the curious
  const letGo = [];

  const ADVANCE_GAP_MS = 1500;   // no time moved for this long: not playing
  const STALL_MS = 4000;         // asked to play and no time moved: load again
  const RECOVERY_DELAYS_MS = [250, 1000, 2000, 4000, 8000, 16000];
  const LET_GO_AFTER_MS = 2000;

  function formatTime(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
    const s = Math.floor(seconds);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
  }

  function duration() {
    if (audio.readyState >= 1 && Number.isFinite(audio.duration) && audio.duration > 0) return audio.duration;
    return (current && current.duration) || 0;
  }

  // Until a new element is heard, the position is the one it starts from.
  function position() {
    return warm ? audio.currentTime || 0 : startAt;
  }

  const playingNow = () => want && advancing && !noSound;

  function changed() {
    window.dispatchEvent(new Event('tavrum-playback-change'));
  }

  // A tenth of a second of silence as a WAV file (8 kHz, 8-bit, mono).
  function silence() {
    const samples = 800;
    const bytes = new Uint8Array(44 + samples);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => { for (let i = 0; i < s.length; i += 1) bytes[at + i] = s.charCodeAt(i); };
    text(0, 'RIFF'); view.setUint32(4, 36 + samples, true); text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
    view.setUint32(24, 8000, true); view.setUint32(28, 8000, true); view.setUint16(32, 1, true);
    view.setUint16(34, 8, true); text(36, 'data'); view.setUint32(40, samples, true);
    bytes.fill(0x80, 44);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return `data:audio/wav;base64,${btoa(binary)}`;
  }

  // The first stream the engine opens on the sound server in a while starts
  // with a hole of about a second; one element kept prepared (and never
  // played) holds the way open, so that every track after it starts clean.
  // Made again when the sound server comes back.
  let primer = null;
  function prime() {
    if (primer) return;
    primer = new Audio();
    primer.preload = 'auto';
    primer.muted = true;
    primer.src = silence();
    primer.load();
  }

  // The engine's audio outputs in one process share their way to the sound
  // server: while any element still holds one to a server that went, new
  // ones fail too. So every element lets go before any is made again.
  function releaseOutputs() {
    for (const a of [primer, ...letGo.splice(0), audio]) {
      if (!a || !a.getAttribute('src')) continue;
      a.pause();
      a.removeAttribute('src');
      a.load();
    }
    primer = null;
    audio = new Audio();
    audio.preload = 'none';
    warm = false;
  }

  function newElement(at) {
    const old = audio;
    const next = new Audio();
    next.preload = 'auto';
    next.volume = settings.volume;
    listen(next);
    next.src = at > 0.05 ? `${current.url}#t=${at.toFixed(3)}` : current.url;
    audio = next;
    warm = false;
    lastTime = -1;
    if (old.currentSrc || old.getAttribute('src')) {
      old.pause();
      letGo.push(old);
    }
  }

  function letGoOfOldElements() {
    const old = letGo.splice(0);
    if (!old.length) return;
    setTimeout(() => {
      for (const a of old) {
        a.removeAttribute('src');
        a.load();
      }
    }, LET_GO_AFTER_MS);
  }

  // Puts a track in the player, paused, at `at`: nothing is loaded until play.
  function select(t, { at = 0 } = {}) {
    if (!t) return;
    const wasKey = current && current.key;
    current = t;
    startAt = Math.max(0, at);
    warm = false;
    advancing = false;
    if (audio.getAttribute('src')) {
      audio.pause();
      letGo.push(audio);
      audio = new Audio();
      audio.preload = 'none';
    }
    renderNowPlaying();
    if (wasKey !== t.key) scheduleList();
    updateMediaSession();
    renderControls();
    changed();
  }

  function play() {
    // Asked before the list is in (a click or a script right after load).
    if (!current) {
      if (library.length) {
        setContext(rows.length && rows[0].kind === 'track' ? rows.map((r) => r.track) : library);
        select(order[0]);
      } else {
        return started.then(() => (current ? play() : false));
      }
    }
    want = true;
    askedAt = performance.now();
    lastStart = { askedAt, heardAfterMs: null, recoveries: 0, newElement: !warm || audio.ended || !!audio.error };
    status(noSound ? noSoundText() : '');
    if (!warm || audio.ended || audio.error) newElement(warm && !audio.ended ? audio.currentTime : startAt);
    watch();
    renderControls();
    changed();
    return audio.play().then(() => true, (error) => {
      // Replaced by a newer start, or a source that failed: the element's
      // error event loads it again.
      if (error && (error.name === 'AbortError' || error.name === 'NotSupportedError')) return true;
      want = false;
      status(error && error.name === 'NotAllowedError' ? 'Press play to start.' : `Cannot play: ${error.message}`);
      renderControls();
      changed();
      return false;
    });
  }

  function pause() {
    want = false;
    if (!warm) startAt = position();
    audio.pause();
    settle();
  }

  // After a pause from here or from the engine's own media controls.
  function settle() {
    advancing = false;
    clearInterval(watchTimer);
    watchTimer = null;
    clearTimeout(recoverTimer);
    clearInterval(snapshotTimer);
    snapshotTimer = null;
    renderControls();
    updatePositionState();
    postSnapshot();
    changed();
  }

  function toggle() {
    return want ? (pause(), Promise.resolve(true)) : play();
  }

  function startTrack(t, { keepPlaying = true } = {}) {
    if (!t) return;
    const resume = keepPlaying && want;
    select(t);
    postSnapshot();
    if (resume) play();
  }

  function next() {
    startTrack(following());
  }

  function previous() {
    if (!current) return;
    if (position() > 3) seek(0);
    else startTrack(preceding());
  }

  function seek(seconds) {
    if (!current) return;
    const total = duration();
    const at = Math.max(0, total ? Math.min(Number(seconds) || 0, total) : Number(seconds) || 0);
    if (warm && !audio.paused) {
      audio.currentTime = at;  // 'seeked' posts the snapshot
    } else {
      // Seeking a paused element stalls its next start: a new one starts there.
      startAt = at;
      warm = false;
      renderPosition(true);
      updatePositionState();
      postSnapshot();
    }
  }

  function setVolume(v) {
    const value = Math.min(1, Math.max(0, Number(v)));
    if (!Number.isFinite(value)) return;
    settings.volume = Math.round(value * 100) / 100;
    audio.volume = settings.volume;
    $('volume').value = String(settings.volume);
    saveSettings();
    changed();
  }

  function setShuffle(on) {
    settings.shuffle = !!on;
    order = settings.shuffle ? shuffled(context, current) : context.slice();
    saveSettings();
    renderControls();
    if (view === 'queue') invalidateRows();
    changed();
  }

  function setRepeat(mode) {
    if (!['none', 'one', 'all'].includes(mode)) return;
    settings.repeat = mode;
    saveSettings();
    renderControls();
    if (view === 'queue') invalidateRows();
    changed();
  }

  function playNext(t) {
    if (!t) return;
    upNext = upNext.filter((q) => q !== t);
    upNext.unshift(t);
    if (view === 'queue') invalidateRows();
    status(`“${t.title}” plays next.`);
  }

  // ---- truth about time, and recovery --------------------------------------

  let watchTimer = null;
  function watch() {
    if (watchTimer) return;
    watchTimer = setInterval(check, 500);
  }

  function check() {
    if (!want) return;
    const now = performance.now();
    // The clock read here too, in case the engine spaces its timeupdate
    // events out (a hidden window).
    if (warm && !audio.paused && !audio.seeking && audio.currentTime > heardAt + 0.01) {
      heardAt = audio.currentTime;
      lastAdvanceAt = now;
    }
    if (advancing && now - lastAdvanceAt > ADVANCE_GAP_MS && !audio.seeking) {
      advancing = false;
      renderControls();
      changed();
    }
    const since = Math.max(lastAdvanceAt, askedAt);
    // Also the engine's output whose clock stopped for good after a seek
    // (libpulse can read the stream's time just after it resumes as a span
    // below zero, which wraps, and keeps that time): only a new output
    // stream mends it.
    if (!advancing && !audio.seeking && now - since > STALL_MS && !recoverTimer) recover('stalled');
  }

  function noSoundText() {
    return `No sound: ${noSound}.`;
  }

  // Loads the track again where it stood and plays on, a bounded number of
  // times, waiting longer each time.
  function recover(why) {
    if (!want || !current || recoverTimer) return;
    if (recoveries >= RECOVERY_DELAYS_MS.length) {
      want = false;
      advancing = false;
      status(noSound ? noSoundText() : `No sound: playback ${why === 'error' ? 'failed' : 'does not move'}. Press play to try again.`);
      settle();
      return;
    }
    const delay = RECOVERY_DELAYS_MS[recoveries];
    recoveries += 1;
    startAt = Math.max(0, warm ? heardAt : startAt);
    status(noSound ? noSoundText() : 'Waiting for sound…');
    releaseOutputs();
    recoverTimer = setTimeout(() => {
      recoverTimer = null;
      if (!want) return;
      askedAt = performance.now();
      prime();
      newElement(startAt);
      audio.play().catch(() => {});
    }, delay);
  }

  function firstHeard() {
    if (lastStart && lastStart.heardAfterMs === null) {
      lastStart.heardAfterMs = Math.round(performance.now() - lastStart.askedAt);
      lastStart.recoveries = recoveries;
    }
    recoveries = 0;
    status(noSound ? noSoundText() : '');
    letGoOfOldElements();
    postSnapshot();
    clearInterval(snapshotTimer);
    snapshotTimer = setInterval(postSnapshot, SNAPSHOT_EVERY_MS);
    updatePositionState();
    if (heardKey !== current.key) {
      heardKey = current.key;
      notifyTrack(current);
    }
  }

  function listen(a) {
    const mine = (handler) => (event) => { if (a === audio) handler(event); };
    a.addEventListener('timeupdate', mine(() => {
      const t = a.currentTime;
      if (t > lastTime && !a.paused && !a.seeking) {
        const wasAdvancing = advancing;
        // The first report may be the start position itself.
        if (lastTime >= 0 || t > startAt + 0.05) {
          lastAdvanceAt = performance.now();
          heardAt = t;
          warm = true;
          advancing = true;
        }
        if (advancing && !wasAdvancing) {
          renderControls();
          firstHeard();
          changed();
        }
      }
      lastTime = t;
      renderPosition();
    }));
    a.addEventListener('loadedmetadata', mine(() => {
      renderPosition(true);
      updatePositionState();
    }));
    // Started by the engine's own media controls.
    a.addEventListener('play', mine(() => {
      if (want) return;
      want = true;
      askedAt = performance.now();
      watch();
      renderControls();
      changed();
    }));
    a.addEventListener('pause', mine(() => {
      if (!want || a.ended) return;
      want = false;
      settle();
    }));
    for (const event of ['waiting', 'stalled']) {
      a.addEventListener(event, mine(() => {
        if (!advancing) return;
        advancing = false;
        renderControls();
        changed();
      }));
    }
    a.addEventListener('seeked', mine(() => {
      lastTime = a.currentTime;
      renderPosition(true);
      updatePositionState();
      postSnapshot();
    }));
    a.addEventListener('ended', mine(() => {
      advancing = false;
      if (settings.repeat === 'one') {
        startAt = 0;
        warm = false;
        play();
        return;
      }
      const t = following();
      if (t) {
        select(t);
        postSnapshot();
        play();
      } else {
        want = false;
        startAt = 0;
        settle();
      }
    }));
    a.addEventListener('error', mine(() => {
      advancing = false;
      if (want) {
        renderControls();
        changed();
        recover('error');
      } else if (current) {
        status(`Cannot play “${current.title}”.`);
        warm = false;
      }
    }));
  }
  listen(audio);

  // The host's word on the sound server: it was reset (back after it was
  // lost), or it cannot be reached, so nothing is heard however time moves.
  function mediaServicesReset() {
    window.__tavroReceived.push({ kind: 'mediaServicesReset' });
    noSound = null;
    recoveries = 0;
    if (warm) startAt = heardAt;
    releaseOutputs();
    advancing = false;
    clearTimeout(recoverTimer);
    recoverTimer = null;
    if (!want || !current) {
      prime();
      status('');
      renderControls();
      return;
    }
    // The elements let go of the old server's streams first.
    recoverTimer = setTimeout(() => {
      recoverTimer = null;
      prime();
      if (want) play();
    }, RECOVERY_DELAYS_MS[0]);
  }

  function soundUnavailable(reason) {
    window.__tavroReceived.push({ kind: 'soundUnavailable' });
    noSound = typeof reason === 'string' && reason ? reason : 'the sound server cannot be reached';
    status(noSoundText());
    renderControls();
    changed();
  }

  // ---- the host's channel -------------------------------------------------

  let snapshotTimer = null;
  function postSnapshot() {
    if (!current) return;
    const snapshot = {
      at: Date.now(),
      position: Math.round(position() * 1000) / 1000,
      playing: playingNow(),
      trackKey: current.key,
      view: 'player',
      title: current.title,
      artist: current.artist,
    };
    try {
      localStorage.setItem(SAVED_SNAPSHOT, JSON.stringify(snapshot));
    } catch {
      // Storage full or off: the host's copy still serves.
    }
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.tavroPlayback) handlers.tavroPlayback.postMessage(snapshot);
  }

  // The newer of the host's snapshot and the page's own: after a reload in the
  // same run, the host's is the one it read at start.
  function resumePoint() {
    let saved = null;
    try {
      saved = JSON.parse(localStorage.getItem(SAVED_SNAPSHOT) || 'null');
    } catch {
      saved = null;
    }
    const candidates = [window.__TAVRO_NATIVE_SNAPSHOT, saved].filter(
      (s) => s && typeof s === 'object' && typeof s.trackKey === 'string' && s.trackKey !== '');
    candidates.sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0));
    return candidates[0] || null;
  }

  // ---- rendering ----------------------------------------------------------

  function renderNowPlaying(info = current || {}) {
    $('title').textContent = info.title || 'Nothing to play';
    $('artist').textContent = info.artist || '';
    $('album').textContent = info.album || '';
    $('bar-title').textContent = info.title || '';
    $('bar-artist').textContent = [info.artist, info.album].filter(Boolean).join(' · ');
    const big = $('cover');
    const art = info.artwork || null;
    big.classList.toggle('with-art', !!art);
    big.style.backgroundImage = art ? `url("${art.replace(/"/g, '%22')}")` : '';
    $('cover-letter').textContent = art ? '' : ((info.title || '♪').trim().charAt(0).toUpperCase() || '♪');
    $('thumb').replaceChildren(cover(art, info.title, 'art'));
    document.title = info.title ? `${info.title} · Tavro` : 'Tavro';
  }

  let shownSecond = -1;
  let shownTotal = -1;
  let shownStep = -1;
  // At most one change a second to the text (timeupdate comes about four
  // times a second), the bar only when its thumb would move by a pixel, and
  // nothing while the window is hidden: each change is a repaint.
  function renderPosition(force = false) {
    if (document.hidden) return;
    const total = duration();
    const at = position();
    const second = Math.floor(at);
    if (!force && second === shownSecond && total === shownTotal) return;
    const bar = $('seek');
    if (force || total !== shownTotal) {
      bar.max = String(Math.floor(total) || 0);
      bar.disabled = !current || !total;
      $('duration').textContent = formatTime(total);
      shownStep = -1;
    }
    shownSecond = second;
    shownTotal = total;
    $('position').textContent = formatTime(at);
    if (dragging) return;
    const value = Math.min(second, total || second);
    const width = bar.clientWidth;
    const step = total > 0 && width > 0 ? Math.round((value / total) * width) : value;
    if (step === shownStep) return;
    shownStep = step;
    bar.value = String(value);
  }

  function renderControls() {
    const on = want;
    document.body.classList.toggle('playing', on);
    $('play').setAttribute('aria-label', on ? 'Pause' : 'Play');
    $('play').disabled = !current && !library.length;
    $('previous').disabled = !current;
    $('next').disabled = library.length + upNext.length < 2;
    $('shuffle').setAttribute('aria-pressed', String(settings.shuffle));
    $('repeat').setAttribute('aria-pressed', String(settings.repeat !== 'none'));
    $('repeat').setAttribute('aria-label', `Repeat: ${settings.repeat === 'none' ? 'off' : settings.repeat}`);
    $('repeat-one').hidden = settings.repeat !== 'one';
    $('volume').value = String(settings.volume);
    if ('mediaSession' in navigator) navigator.mediaSession.playbackState = playingNow() ? 'playing' : 'paused';
    renderPosition(true);
  }

  function status(text) {
    $('status').textContent = text;
  }

  // ---- the media session (desktop media controls and keys) ---------------

  function imageType(src) {
    const ext = (src.split('?')[0].split('.').pop() || '').toLowerCase();
    return { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp' }[ext] || '';
  }

  function updateMediaSession() {
    if (!('mediaSession' in navigator) || !current) return;
    const t = current;
    try {
      const artwork = t.artwork ? [{ src: t.artwork, sizes: '512x512', type: imageType(t.artwork) }] : [];
      navigator.mediaSession.metadata = new MediaMetadata({ title: t.title, artist: t.artist, album: t.album, artwork });
    } catch {
      // An engine without MediaMetadata still plays.
    }
  }

  function updatePositionState() {
    if (!('mediaSession' in navigator) || !navigator.mediaSession.setPositionState) return;
    const total = duration();
    if (!total) return;
    try {
      navigator.mediaSession.setPositionState({ duration: total, playbackRate: audio.playbackRate || 1,
                                                position: Math.min(position(), total) });
    } catch {
      // Ignored: only a hint for the desktop.
    }
  }

  function installMediaSessionHandlers() {
    if (!('mediaSession' in navigator)) return;
    const handlers = {
      play: () => play(),
      pause: () => pause(),
      stop: () => pause(),
      previoustrack: () => previous(),
      nexttrack: () => next(),
      seekto: (details) => seek(details.seekTime),
      seekbackward: (details) => seek(position() - (details.seekOffset || 10)),
      seekforward: (details) => seek(position() + (details.seekOffset || 10)),
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        navigator.mediaSession.setActionHandler(action, handler);
      } catch {
        // An action this engine does not know.
      }
    }
  }

  // A new track while the window is elsewhere: a desktop notification.
  function notifyTrack(t) {
    if (!settings.notify || document.hasFocus() || typeof Notification !== 'function') return;
    const show = () => {
      try {
        const body = [t.artist, t.album].filter(Boolean).join(' — ');
        new Notification(t.title, { body, icon: t.artwork || undefined, silent: true });
      } catch {
        // Notifications refused here: nothing to show.
      }
    };
    if (Notification.permission === 'granted') show();
    else if (Notification.permission === 'default') Notification.requestPermission().then((p) => p === 'granted' && show());
  }

  // ---- the start, files from the desktop, the backend's end ----------------

  async function backendReady() {
    const ready = tavro().backendReady;
    if (ready && typeof ready.then === 'function') {
      try {
        await ready;
      } catch {
        // It ended before it was ready: the retries below say so.
      }
    }
  }

  async function start() {
    const resume = resumePoint();
    if (resume) renderNowPlaying(resume);
    await backendReady();
    await loadLibrary();
    followScan();
    if (!library.length) {
      if (!current) renderNowPlaying({});
      renderControls();
      status(libraryStatus.scanning ? 'Looking through your music…' : 'No audio files found in the music folder.');
    } else {
      readyToPlay(resume);
    }
  }

  // Once the list has tracks, the first (or the one left off) is ready to
  // play, paused: playing is the user's call. Also when the list fills in
  // while the backend scans a folder it did not know.
  function readyToPlay(resume = null) {
    if (current || !library.length) return;
    status('');
    const t = resume ? byKey.get(resume.trackKey) : null;
    setContext(library);
    if (t) select(t, { at: Number(resume.position) || 0 });
    else select(library[0]);
  }

  async function openPaths(paths) {
    if (!Array.isArray(paths) || !paths.length) return;
    try {
      await started;
      const answer = await request('/api/open', {
        method: 'POST', body: JSON.stringify({ paths }), headers: { 'Content-Type': 'application/json' } });
      const opened = (Array.isArray(answer.tracks) ? answer.tracks : []).map(normalized);
      for (const t of opened) byKey.set(t.key, t);
      const refused = Array.isArray(answer.refused) ? answer.refused.length : 0;
      if (!opened.length) {
        status(refused ? 'Those files cannot be played.' : '');
        return;
      }
      upNext = [...opened.slice(1), ...upNext.filter((q) => !opened.includes(q))];
      select(opened[0]);
      await play();
      if (refused) status(`${refused} file${refused > 1 ? 's' : ''} could not be opened.`);
      if (view === 'queue') invalidateRows();
    } catch (error) {
      status(`Cannot open the files (${error.message}).`);
    }
  }

  function backendEnded(detail) {
    const reason = detail && detail.reason ? ` (${detail.reason})` : '';
    $('notice-text').textContent = `The library stopped${reason}: music from it cannot play until Tavro restarts.`;
    $('restart').hidden = typeof tavro().restartApp !== 'function';
    $('notice').hidden = false;
  }

  window.addEventListener('tavro-open', (event) => openPaths(event.detail && event.detail.paths));
  window.addEventListener('tavro-backend-ended', (event) => backendEnded(event.detail));
  $('restart').addEventListener('click', () => {
    if (typeof tavro().restartApp === 'function') tavro().restartApp();
  });

  // ---- the page's interface for scripts, the host and tests ----------------

  window.tavrum = {
    playback: {
      pause() {
        window.__tavroReceived.push({ kind: 'pause' });
        pause();
      },
      play,
      next,
      previous,
      seek,
      setVolume,
      setShuffle,
      setRepeat,
      playNext(key) {
        playNext(byKey.get(key));
      },
      mediaServicesReset,
      soundUnavailable,
      lastStart: () => lastStart && { heardAfterMs: lastStart.heardAfterMs, recoveries: lastStart.recoveries,
                                      newElement: lastStart.newElement },
      state() {
        const t = current;
        return { title: t ? t.title : '', artist: t ? t.artist : '', album: t ? t.album : '',
                 trackKey: t ? t.key : '', playing: playingNow(), position: position(), duration: duration(),
                 volume: settings.volume, shuffle: settings.shuffle, repeat: settings.repeat,
                 artwork: t ? t.artwork : null };
      },
    },
    library: {
      tracks: () => library.map((t) => ({ title: t.title, artist: t.artist, album: t.album, duration: t.duration,
                                          artwork: t.artwork })),
      status: () => ({ scanning: libraryStatus.scanning, total: libraryStatus.total, skipped: libraryStatus.skipped }),
    },
  };

  // The host hands over the service's session; only its arrival (and its
  // length) is shown or kept, never the value.
  window.__tavroQishuiSession = function (header) {
    const length = typeof header === 'string' ? header.length : 0;
    window.__tavroReceived.push({ kind: 'session', length });
    const shown = $('session');
    shown.textContent = 'Signed in';
    shown.classList.add('signed-in');
    $('sign-in').textContent = 'Sign in again';
  };

  async function signIn() {
    try {
      const response = await fetch(`${backend()}/__qishui-open-flag/raise`, { method: 'POST', headers: backendHeaders() });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      $('session').textContent = 'Signing in…';
    } catch (error) {
      $('session').textContent = `Sign-in unavailable (${error.message})`;
    }
  }

  // What the host injected at document start, for developers.
  function showNative() {
    const injected = {
      __TAVRO_NATIVE_SNAPSHOT: window.__TAVRO_NATIVE_SNAPSHOT,
      __TAVRO_NATIVE_LAST_PLAYING: window.__TAVRO_NATIVE_LAST_PLAYING,
      __TAVRO_LAST_WC_TERMINATION: window.__TAVRO_LAST_WC_TERMINATION,
    };
    const lines = Object.entries(injected)
      .filter(([, value]) => value !== undefined)
      .map(([name, value]) => `${name} = ${JSON.stringify(value, null, 2)}`);
    $('native').textContent = lines.length ? lines.join('\n') : 'nothing injected';
  }

  // ---- the interface's own events ------------------------------------------

  let dragging = false;  // the seek bar is being dragged
  $('play').addEventListener('click', toggle);
  $('next').addEventListener('click', next);
  $('previous').addEventListener('click', previous);
  $('shuffle').addEventListener('click', () => setShuffle(!settings.shuffle));
  $('repeat').addEventListener('click', () => {
    setRepeat({ none: 'all', all: 'one', one: 'none' }[settings.repeat]);
  });
  $('volume').addEventListener('input', () => setVolume(Number($('volume').value)));
  $('sign-in').addEventListener('click', signIn);
  $('refresh-native').addEventListener('click', showNative);
  $('seek').addEventListener('input', () => {
    dragging = true;
    $('position').textContent = formatTime(Number($('seek').value));
  });
  $('seek').addEventListener('change', () => {
    dragging = false;
    seek(Number($('seek').value));
  });
  $('notify').checked = settings.notify;
  $('notify').addEventListener('change', () => {
    settings.notify = $('notify').checked;
    saveSettings();
  });

  $('list').addEventListener('scroll', scheduleList, { passive: true });
  new ResizeObserver(scheduleList).observe($('list'));
  $('tracks').addEventListener('click', (event) => {
    const later = event.target.closest('button.later');
    if (later) {
      playNext(byKey.get(later.dataset.key));
      return;
    }
    const pick = event.target.closest('button.pick');
    if (!pick) return;
    if (pick.dataset.group) {
      const g = rows.find((r) => r.kind === 'group' && r.id === pick.dataset.id);
      drill = { kind: pick.dataset.group, id: pick.dataset.id, name: g ? g.name : '' };
      $('list').scrollTop = 0;
      invalidateRows();
      return;
    }
    const t = byKey.get(pick.dataset.key);
    if (!t) return;
    if (view === 'queue') {
      upNext = upNext.filter((q) => q !== t);
    } else {
      setContext(rows.map((r) => r.track));
    }
    select(t);
    if (settings.shuffle) order = shuffled(context, t);
    postSnapshot();
    play();
  });
  for (const b of document.querySelectorAll('.views .view')) b.addEventListener('click', () => setView(b.dataset.view));
  $('back').addEventListener('click', () => {
    drill = null;
    invalidateRows();
  });
  let searchTimer = null;
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchWords = folded($('search').value).split(/\s+/).filter(Boolean);
      if (view === 'queue') view = 'tracks';
      $('list').scrollTop = 0;
      invalidateRows();
    }, 120);
  });

  // Space plays or pauses, ←/→ move 5 s, ↑/↓ change the volume, Ctrl+F
  // searches; none of them while typing in the search box.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'f' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      $('search').focus();
      $('search').select();
      return;
    }
    const target = event.target;
    if (target === $('search')) {
      if (event.key === 'Escape') $('search').blur();
      return;
    }
    if (event.ctrlKey || event.altKey || event.metaKey || (target.matches && target.matches('input[type=text], textarea'))) return;
    const actions = {
      ' ': () => toggle(),
      ArrowLeft: () => seek(position() - 5),
      ArrowRight: () => seek(position() + 5),
      ArrowUp: () => setVolume(settings.volume + 0.05),
      ArrowDown: () => setVolume(settings.volume - 0.05),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    renderPosition(true);
    scheduleList();
  });

  if (tavro().devtools === true) $('host-panel').hidden = false;
  prime();
  installMediaSessionHandlers();
  showNative();
  renderControls();
  renderList();
  const started = start();
  // A mark in the console when the page has loaded, for measuring start-up
  // in a browser that is not the host.
  window.addEventListener('load', () => console.log('tavro-page-loaded'));
})();
