'use strict';
// The player: the backend's track list played through one <audio> element,
// with the desktop's media controls through the Media Session API, and the
// host told what plays on the "tavroPlayback" channel.
(() => {
  const BACKEND = 'http://127.0.0.1:3213';
  const SNAPSHOT_EVERY_MS = 5000;
  const RETRY_MS = 1000;
  // The backend starts beside the page and may listen only just after the
  // page's first request: while it may still be starting, the page asks
  // again soon rather than a second later.
  const RETRY_SOON_MS = 100;
  const BACKEND_STARTING_MS = 3000;
  // The page's own copy of the last snapshot it sent: the first document of a
  // run loads before the host hands the stored one over.
  const SAVED_SNAPSHOT = 'tavro.player.lastSnapshot';

  const $ = (id) => document.getElementById(id);

  // The backend answers only with this run's token, which the host gives its
  // own documents; the track list's media URLs carry it already. Without it
  // (an older host, the page opened elsewhere) the backend answers 401.
  function backendHeaders() {
    const token = window.tavro && window.tavro.backendToken;
    return typeof token === 'string' ? { 'X-Tavro-Token': token } : {};
  }
  const audio = $('audio');

  // Every call from the host lands here, so a script or a test can read it back.
  window.__tavroReceived = [];

  let tracks = [];
  let current = -1;
  let pendingSeek = null;    // a position to reach once the track can seek there
  let seekTries = 0;
  let snapshotTimer = null;
  let seeking = false;       // the user is dragging the seek bar

  const track = () => tracks[current];
  const playing = () => !audio.paused && !audio.ended;

  function formatTime(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
    const s = Math.floor(seconds);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
  }

  function duration() {
    if (Number.isFinite(audio.duration)) return audio.duration;
    return (track() && track().duration) || 0;
  }

  function position() {
    return pendingSeek !== null ? pendingSeek : audio.currentTime || 0;
  }

  // ---- the host's channel -------------------------------------------------

  function postSnapshot() {
    const now = track();
    if (!now) return;
    const snapshot = {
      at: Date.now(),
      position: Math.round(position() * 1000) / 1000,
      playing: playing(),
      trackKey: now.key,
      view: 'player',
      title: now.title,
      artist: now.artist,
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

  function renderNowPlaying(info) {
    $('title').textContent = info.title || 'Nothing to play';
    $('artist').textContent = info.artist || '';
    $('album').textContent = info.album || '';
    $('cover-letter').textContent = (info.title || '♪').trim().charAt(0).toUpperCase() || '♪';
    document.title = info.title ? `${info.title} · Tavro` : 'Tavro';
  }

  function renderPosition() {
    const total = duration();
    const at = position();
    const seek = $('seek');
    seek.max = String(total || 0);
    if (!seeking) seek.value = String(Math.min(at, total || at));
    seek.disabled = !track() || !total;
    $('position').textContent = formatTime(at);
    $('duration').textContent = formatTime(total);
  }

  function renderState() {
    document.body.classList.toggle('playing', playing());
    $('play').setAttribute('aria-label', playing() ? 'Pause' : 'Play');
    $('play').disabled = !track();
    $('previous').disabled = !track();
    $('next').disabled = tracks.length < 2;
    if ('mediaSession' in navigator) navigator.mediaSession.playbackState = playing() ? 'playing' : 'paused';
    renderPosition();
  }

  function renderList() {
    const list = $('tracks');
    list.replaceChildren(...tracks.map((t, i) => {
      const item = document.createElement('li');
      if (i === current) item.className = 'current';
      const button = document.createElement('button');
      button.type = 'button';
      const number = Object.assign(document.createElement('span'), { className: 'number', textContent: String(i + 1) });
      const name = Object.assign(document.createElement('span'), { className: 'name' });
      name.append(Object.assign(document.createElement('b'), { textContent: t.title }),
                  Object.assign(document.createElement('small'), {
                    textContent: [t.artist, t.album].filter(Boolean).join(' · ') || ' ' }));
      const length = Object.assign(document.createElement('span'), {
        className: 'length', textContent: t.duration ? formatTime(t.duration) : '' });
      button.append(number, name, length);
      button.addEventListener('click', () => { select(i); play(); });
      item.append(button);
      return item;
    }));
  }

  function status(text) {
    $('status').textContent = text;
  }

  // ---- the media session (desktop media controls and keys) ---------------

  function updateMediaSession() {
    if (!('mediaSession' in navigator) || !track()) return;
    const t = track();
    try {
      navigator.mediaSession.metadata = new MediaMetadata({ title: t.title, artist: t.artist, album: t.album });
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
      seekto: (details) => seekTo(details.seekTime),
      seekbackward: (details) => seekTo(position() - (details.seekOffset || 10)),
      seekforward: (details) => seekTo(position() + (details.seekOffset || 10)),
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        navigator.mediaSession.setActionHandler(action, handler);
      } catch {
        // An action this engine does not know.
      }
    }
  }

  // ---- playback -----------------------------------------------------------

  function select(index, { at = 0 } = {}) {
    if (index < 0 || index >= tracks.length) return;
    const changed = index !== current;
    current = index;
    pendingSeek = at > 0 ? at : null;
    seekTries = 0;
    audio.src = track().url;
    audio.load();
    renderNowPlaying(track());
    renderList();
    updateMediaSession();
    renderState();
    status('');
    return changed;
  }

  function play() {
    // Asked before the list is in (a click or a script right after load).
    if (!track()) return started.then(() => (track() ? play() : false));
    if (audio.ended) audio.currentTime = 0;
    return audio.play().then(() => true, (error) => {
      status(error && error.name === 'NotAllowedError' ? 'Press play to start.' : `Cannot play: ${error.message}`);
      return false;
    });
  }

  function pause() {
    audio.pause();
  }

  function toggle() {
    return playing() ? (pause(), Promise.resolve(true)) : play();
  }

  // Changing track posts a snapshot at once; playback carries on if it was on.
  function changeTo(index) {
    const wasPlaying = playing();
    select((index + tracks.length) % tracks.length);
    postSnapshot();
    if (wasPlaying) play();
  }

  function next() {
    if (tracks.length) changeTo(current + 1);
  }

  function previous() {
    if (!tracks.length) return;
    if (position() > 3) seekTo(0);
    else changeTo(current - 1);
  }

  function seekTo(seconds) {
    if (!track()) return;
    const total = duration();
    const at = Math.max(0, total ? Math.min(seconds, total) : seconds);
    seekTries = 0;
    if (audio.readyState >= 1) {
      pendingSeek = null;
      audio.currentTime = at;  // 'seeked' posts the snapshot
    } else {
      pendingSeek = at;
    }
    renderPosition();
  }

  // A position asked for before the track could seek there (the resume point
  // at load, or a seek while loading). The engine may answer a seek made as
  // soon as the metadata is in by staying at the start, so the position stays
  // pending until the element is there, with a few more tries.
  const SEEK_TRIES = 5;
  function applyPendingSeek() {
    if (pendingSeek === null || audio.readyState < 1 || audio.seeking) return;
    const total = duration();
    const target = total ? Math.min(pendingSeek, total) : pendingSeek;
    if (Math.abs(audio.currentTime - target) < 0.25 || seekTries >= SEEK_TRIES) {
      pendingSeek = null;
      return;
    }
    const ranges = audio.seekable;
    if (!ranges.length || ranges.end(ranges.length - 1) < target) return;
    seekTries += 1;
    audio.currentTime = target;
  }

  // Under load the engine's audio output can stop its clock for good after a
  // seek (libpulse 16 can read the stream's time just after it resumes as a
  // span below zero, which wraps, and then keeps that time, as it never runs
  // back): the element plays on, but currentTime stands still and 'ended'
  // never comes. Only a new output stream mends it, so the track is loaded
  // again where it stood.
  const STOPPED_CLOCK_MS = 4000;
  let clockTimer = null;
  function watchTheClock() {
    clearInterval(clockTimer);
    let last = -1;
    let since = 0;
    clockTimer = setInterval(() => {
      const now = performance.now();
      if (audio.seeking || audio.readyState < 2 || audio.currentTime !== last) {
        last = audio.currentTime;
        since = now;
      } else if (now - since >= STOPPED_CLOCK_MS) {
        clearInterval(clockTimer);
        select(current, { at: last });
        play();
      }
    }, 1000);
  }

  for (const event of ['loadeddata', 'canplay', 'durationchange', 'progress']) {
    audio.addEventListener(event, applyPendingSeek);
  }
  audio.addEventListener('loadedmetadata', () => {
    applyPendingSeek();
    renderState();
    updatePositionState();
  });
  audio.addEventListener('timeupdate', renderPosition);
  audio.addEventListener('playing', () => {
    applyPendingSeek();
    renderState();
    updatePositionState();
    postSnapshot();
    clearInterval(snapshotTimer);
    snapshotTimer = setInterval(postSnapshot, SNAPSHOT_EVERY_MS);
    watchTheClock();
  });
  audio.addEventListener('pause', () => {
    clearInterval(snapshotTimer);
    snapshotTimer = null;
    clearInterval(clockTimer);
    renderState();
    updatePositionState();
    postSnapshot();
  });
  audio.addEventListener('seeked', () => {
    applyPendingSeek();
    renderPosition();
    updatePositionState();
    postSnapshot();
  });
  audio.addEventListener('ended', () => {
    if (current < tracks.length - 1) {
      select(current + 1);
      postSnapshot();
      play();
    } else {
      renderState();
    }
  });
  audio.addEventListener('error', () => {
    if (track()) status(`Cannot play “${track().title}”.`);
    renderState();
  });

  // ---- the track list -----------------------------------------------------

  async function loadTracks() {
    const began = performance.now();
    for (;;) {
      try {
        const response = await fetch(`${BACKEND}/api/tracks`, { cache: 'no-store', headers: backendHeaders() });
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return await response.json();
      } catch {
        status('Waiting for the library…');
        const wait = performance.now() - began < BACKEND_STARTING_MS ? RETRY_SOON_MS : RETRY_MS;
        await new Promise((resolve) => setTimeout(resolve, wait));
      }
    }
  }

  async function start() {
    const resume = resumePoint();
    if (resume) renderNowPlaying(resume);
    const library = await loadTracks();
    tracks = Array.isArray(library.tracks) ? library.tracks : [];
    $('source').textContent = library.source === 'generated' ? '· sample tones (your music folder is empty)' : '';
    if (!tracks.length) {
      renderNowPlaying({});
      renderList();
      renderState();
      status('No audio files found in the music folder.');
      return;
    }
    const index = resume ? tracks.findIndex((t) => t.key === resume.trackKey) : -1;
    // Ready to play where it was left, but paused: playing is the user's call.
    if (index >= 0) select(index, { at: Number(resume.position) || 0 });
    else select(0);
  }

  // ---- the host's calls and the sign-in ------------------------------------

  window.tavrum = {
    playback: {
      pause() {
        window.__tavroReceived.push({ kind: 'pause' });
        pause();
      },
      play,
      next,
      previous,
      state() {
        const t = track();
        return { title: t ? t.title : '', artist: t ? t.artist : '', album: t ? t.album : '',
                 trackKey: t ? t.key : '', playing: playing(), position: position(), duration: duration() };
      },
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
      const response = await fetch(`${BACKEND}/__qishui-open-flag/raise`, { method: 'POST', headers: backendHeaders() });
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

  $('play').addEventListener('click', toggle);
  $('next').addEventListener('click', next);
  $('previous').addEventListener('click', previous);
  $('sign-in').addEventListener('click', signIn);
  $('refresh-native').addEventListener('click', showNative);
  $('seek').addEventListener('input', () => {
    seeking = true;
    $('position').textContent = formatTime(Number($('seek').value));
  });
  $('seek').addEventListener('change', () => {
    seeking = false;
    seekTo(Number($('seek').value));
  });
  document.addEventListener('keydown', (event) => {
    if (event.code !== 'Space' || event.target.closest('button, input, summary')) return;
    event.preventDefault();
    toggle();
  });

  installMediaSessionHandlers();
  showNative();
  renderState();
  const started = start();
  // A mark in the console when the page has loaded, for measuring start-up
  // in a browser that is not the host.
  window.addEventListener('load', () => console.log('tavro-page-loaded'));
})();
