/*
 * Builds the JavaScript text that joins a page's media session to the host: one script that
 * installs the page side, one that delivers a command, one that delivers opened files. The
 * installed script keeps metadata, playback state, position and action handlers in its closure and
 * posts them as JSON inside a DOM event. Changes made before its queued microtask runs are folded
 * into one state message; pictures follow separately, matched by a serial number. Commands do
 * nothing in a document where the installed script has not run, while the file event does not
 * depend on it.
 */
#include "WebKitGTK/MediaSessionCatcher.h"

#include <vector>

#include "Foundation/JSONSerialization.h"

namespace platform {
namespace {
// Where serialization yields nothing, the literal null takes its place: an empty string would
// leave a gap in the argument list, and the whole script would fail to parse.
std::string json(const Value& value) { return JSONSerialization::dataWithJSONObject(value).value_or("null"); }

// What the page's own code can replace later is captured first, so that the
// channel keeps working whatever the page does to the globals.
const char kCatcher[] = R"JS(((channel, mostBytes) => {
  if (window.__tavroMediaControl) return;
  const stringify = JSON.stringify;
  const Custom = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const target = document;
  const post = (body) => dispatch.call(target, new Custom('tavro-script-message', { detail: stringify([channel, body]) }));
  const now = () => performance.now();

  const actions = ['play', 'pause', 'stop', 'previoustrack', 'nexttrack', 'seekto', 'seekbackward', 'seekforward'];
  const handlers = new Map();
  let metadata = null;
  let playbackState = 'none';
  let positionState = null;  // {position, duration, rate, at}
  let fromPlayback = null;   // the same, read from the playback object
  let artworkSerial = 0;

  const playback = () => {
    const p = window.tavrum && window.tavrum.playback;
    return p && typeof p === 'object' ? p : null;
  };
  const readPlayback = () => {
    const p = playback();
    if (!p || typeof p.state !== 'function') return null;
    try {
      const s = p.state() || {};
      const number = (v) => (typeof v === 'number' && isFinite(v) ? v : undefined);
      return {
        trackKey: typeof s.trackKey === 'string' ? s.trackKey : '',
        title: typeof s.title === 'string' ? s.title : '',
        artist: typeof s.artist === 'string' ? s.artist : '',
        album: typeof s.album === 'string' ? s.album : '',
        playing: s.playing === true,
        position: number(s.position),
        duration: number(s.duration),
        volume: number(s.volume),
        shuffle: typeof s.shuffle === 'boolean' ? s.shuffle : undefined,
        repeat: typeof s.repeat === 'string' ? s.repeat : undefined,
      };
    } catch (e) {
      return null;
    }
  };

  let queued = false;
  const changed = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      const state = readPlayback();
      if (state && state.position !== undefined)
        fromPlayback = { position: state.position, duration: state.duration, rate: state.playing ? 1 : 0, at: now() };
      // The newer of the two says where playback is.
      let p = positionState;
      if (fromPlayback && (!p || fromPlayback.at > p.at)) p = fromPlayback;
      const playing = playbackState === 'playing' || (playbackState === 'none' && state && state.playing);
      const position = p && {
        position: p.position + (playing ? ((now() - p.at) / 1000) * p.rate : 0),
        duration: p.duration !== undefined ? p.duration : (state && state.duration),
        rate: playing ? p.rate : 0,
      };
      post({
        kind: 'state',
        metadata: metadata && { title: metadata.title, artist: metadata.artist, album: metadata.album },
        playbackState,
        position,
        actions: [...handlers.keys()],
        playback: state,
        artworkSerial,
      });
    });
  };

  // The largest picture, sent as bytes: its address may carry the backend's
  // token, which is not for the desktop.
  const sendArtwork = async (artwork, serial) => {
    const size = (a) => Math.max(0, ...String(a.sizes || '').split(/\s+/).map((s) => parseInt(s, 10) || 0));
    const best = [...artwork].sort((a, b) => size(b) - size(a))[0];
    if (!best || !best.src) return;
    try {
      const response = await fetch(best.src);
      if (!response.ok) return;
      const blob = await response.blob();
      if (!/^image\//.test(blob.type) || blob.size > mostBytes || serial !== artworkSerial) return;
      const data = await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result).replace(/^[^,]*,/, ''));
        reader.onerror = reject;
        reader.readAsDataURL(blob);
      });
      if (serial === artworkSerial) post({ kind: 'artwork', serial, type: blob.type, data });
    } catch (e) {}
  };

  class MediaMetadata {
    constructor(init = {}) {
      this.title = String(init.title ?? '');
      this.artist = String(init.artist ?? '');
      this.album = String(init.album ?? '');
      this.artwork = Array.from(init.artwork ?? [], (a) => ({
        src: new URL(String(a.src), document.baseURI).href,
        sizes: String(a.sizes ?? ''),
        type: String(a.type ?? ''),
      }));
    }
  }
  const session = {
    get metadata() { return metadata; },
    set metadata(value) {
      metadata = value instanceof MediaMetadata ? value : value ? new MediaMetadata(value) : null;
      const serial = ++artworkSerial;
      if (metadata && metadata.artwork.length) sendArtwork(metadata.artwork, serial);
      changed();
    },
    get playbackState() { return playbackState; },
    set playbackState(value) {
      if (value === 'none' || value === 'paused' || value === 'playing') playbackState = value;
      changed();
    },
    setActionHandler(action, handler) {
      if (!actions.includes(action)) throw new TypeError('unknown media session action ' + action);
      if (typeof handler === 'function') handlers.set(action, handler);
      else handlers.delete(action);
      changed();
    },
    setPositionState(state) {
      if (!state) positionState = null;
      else {
        const duration = Number(state.duration), position = Number(state.position ?? 0);
        const rate = Number(state.playbackRate ?? 1);
        if (!(duration >= 0) || !(position >= 0) || position > duration || !rate) throw new TypeError('bad position state');
        positionState = { position, duration, rate, at: now() };
      }
      changed();
    },
    setMicrophoneActive() {},
    setCameraActive() {},
  };
  Object.defineProperty(window, 'MediaMetadata', { value: MediaMetadata, writable: true, configurable: true });
  Object.defineProperty(Navigator.prototype, 'mediaSession', { get: () => session, configurable: true });
  window.addEventListener('tavrum-playback-change', changed);
  window.addEventListener('DOMContentLoaded', changed);

  const fallback = {
    play: (p) => p.play(),
    pause: (p) => p.pause(),
    stop: (p) => { p.pause(); p.seek(0); },
    nexttrack: (p) => p.next(),
    previoustrack: (p) => p.previous(),
    seekto: (p, d) => p.seek(d.seekTime),
  };
  Object.defineProperty(window, '__tavroMediaControl', {
    value: (action, details) => {
      const p = playback();
      if (action === 'setVolume' || action === 'setShuffle' || action === 'setRepeat') {
        if (p && typeof p[action] === 'function') p[action](details.value);
        return;
      }
      const handler = handlers.get(action);
      if (handler) handler({ action, ...details });
      else if (p && fallback[action]) fallback[action](p, details);
      // A page that says nothing on a seek still moves the controls' clock.
      if (action === 'seekto') changed();
    },
  });
}))JS";
}  // namespace

// A second run in the same window returns at once, so handlers already registered survive. For the
// position, the newer of the page's own report and the playback object's reading wins, moved on by
// the time since: 10 seconds at rate 1, sent 2 seconds later, goes out as 12 while playing, but as
// 10 with rate 0 when paused. Setting metadata raises the artwork serial, and a picture whose
// serial is no longer current when its fetch ends is dropped.
std::string mediaSessionCatcherScript() {
  // kCatcher is a function expression in parentheses with no semicolon after it, so the argument
  // list added here calls it. The arguments must keep the order (channel, mostBytes); the second
  // arrives as 4194304 and is compared with the picture's size before base64.
  return std::string(kCatcher) + "(" + json(Value(kMediaSessionChannel)) + ", " + std::to_string(kMostArtworkBytes) +
         ");";
}

// In the page, the three set commands go straight to the playback object's method of that name.
// Other actions go to the handler the page registered, and only without one to the playback
// object; seekbackward and seekforward have no such fallback. Details are spread after the action
// name, so a key called "action" in them would replace it.
std::string mediaCommandScript(const std::string& action, const Value::Dictionary& details) {
  // The && guard makes the script a no-op instead of a TypeError where the function is not
  // defined. For setShuffle with value true, the page ends up calling setShuffle(true) on its
  // playback object.
  return "window.__tavroMediaControl && window.__tavroMediaControl(" + json(Value(action)) + ", " +
         json(Value(details)) + ");";
}

// The event is dispatched once and not stored, so a page that has not yet added its listener
// misses the files. An empty list still fires it, with an empty array.
std::string openFilesScript(const std::vector<std::string>& paths) {
  Value::Array list(paths.begin(), paths.end());
  // Paths go in as JSON, so a quote, backslash or newline in a file name stays inside its string
  // literal and cannot break the script. If the list cannot be serialized, listeners see null for
  // paths, not an array.
  return "window.dispatchEvent(new CustomEvent('tavro-open', {detail: {paths: " + json(Value(list)) + "}}));";
}

}  // namespace platform
