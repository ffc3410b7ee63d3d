/*
 * Turns a loosely typed message from the page into a PageMediaState and derives from it what the
 * media controls read. Fields that are missing or of the wrong type fall back to defaults or stay
 * absent, so the later functions can work without checking the message again. Those functions are
 * pure: the caller supplies the elapsed time, the path root and the picture's address. Where both
 * the media session and the playback object describe something, the media session wins.
 */
#include "DesktopServices/MediaSessionState.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
// Absent, wrongly typed and empty all come back as an empty string, so callers can't tell them
// apart.
std::string text(const Value::Dictionary& d, const std::string& key) {
  const Value* v = lookup(d, key);
  return v && v->isString() ? v->string() : std::string();
}
// Drops NaN and infinities here, which keeps the clamping and rounding further on well defined.
std::optional<double> finite(const Value::Dictionary& d, const std::string& key) {
  const Value* v = lookup(d, key);
  if (!v || !v->isNumber() || !std::isfinite(v->number())) return std::nullopt;
  return v->number();
}
std::optional<bool> flag(const Value::Dictionary& d, const std::string& key) {
  const Value* v = lookup(d, key);
  if (!v || !v->isBoolean()) return std::nullopt;
  return v->boolean();
}
// The pointer reaches into `d` and is valid only as long as the message is.
const Value::Dictionary* dictionary(const Value::Dictionary& d, const std::string& key) {
  const Value* v = lookup(d, key);
  return v && v->isDictionary() ? &v->dictionary() : nullptr;
}

// A byte a path element may hold as it is; any other is spelt _XX.
bool plain(unsigned char c) { return std::isalnum(c) != 0; }
// For example, "a-b" becomes "a_2Db". The underscore is itself escaped, as _5F, so different
// inputs can't collide, and the lone "_" for an empty input can't arise from any other.
std::string pathElement(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string element;
  for (unsigned char c : raw) {
    if (plain(c)) {
      element += char(c);
    } else {
      element += '_';
      element += kHex[c >> 4];
      element += kHex[c & 15];
    }
  }
  return element.empty() ? "_" : element;
}
}  // namespace

std::optional<PageMediaState> pageMediaStateFrom(const Value& body) {
  if (!body.isDictionary()) return std::nullopt;
  const auto& d = body.dictionary();
  if (text(d, "kind") != "state") return std::nullopt;
  PageMediaState state;
  if (const auto* metadata = dictionary(d, "metadata")) {
    state.hasMetadata = true;
    state.title = text(*metadata, "title");
    state.artist = text(*metadata, "artist");
    state.album = text(*metadata, "album");
  }
  auto playbackState = text(d, "playbackState");
  // Any other word leaves the default "none", which lets playbackStatus() turn to the playback
  // object.
  if (playbackState == "playing" || playbackState == "paused") state.playbackState = playbackState;
  if (const auto* position = dictionary(d, "position")) {
    state.position = std::max(0.0, finite(*position, "position").value_or(0));
    // Without a rate the position stands still instead of running on at a guessed speed.
    state.rate = finite(*position, "rate").value_or(0);
    // A zero, negative or infinite duration counts as unknown; canSeek() is then false and
    // positions have no upper limit.
    if (auto duration = finite(*position, "duration"); duration && *duration > 0) state.duration = duration;
  }
  if (const Value* actions = lookup(d, "actions"); actions && actions->isArray())
    for (const auto& a : actions->array())
      if (a.isString()) state.actions.insert(a.string());
  if (const auto* playback = dictionary(d, "playback")) {
    state.hasPlayback = true;
    state.trackKey = text(*playback, "trackKey");
    state.playbackPlaying = flag(*playback, "playing").value_or(false);
    if (auto volume = finite(*playback, "volume")) state.volume = std::clamp(*volume, 0.0, 1.0);
    state.shuffle = flag(*playback, "shuffle");
    // Only words that loopStatusForRepeat() knows are stored, and the player relies on this when
    // it dereferences the translation.
    if (auto repeat = text(*playback, "repeat"); loopStatusForRepeat(repeat)) state.repeat = repeat;
    // A page that keeps no media session still names its track here.
    if (!state.hasMetadata && !text(*playback, "title").empty()) {
      state.hasMetadata = true;
      state.title = text(*playback, "title");
      state.artist = text(*playback, "artist");
      state.album = text(*playback, "album");
    }
  }
  state.artworkSerial = std::int64_t(finite(d, "artworkSerial").value_or(0));
  return state;
}

// The session's word comes first: "paused" gives Paused even if the playback object says it is
// playing. With neither playing, a known track means Paused, and Stopped is left for no track at
// all.
PlaybackStatus playbackStatus(const PageMediaState& state) {
  if (state.playbackState == "playing") return PlaybackStatus::Playing;
  if (state.playbackState == "paused") return PlaybackStatus::Paused;
  if (state.hasPlayback && state.playbackPlaying) return PlaybackStatus::Playing;
  return state.hasMetadata || !state.trackKey.empty() ? PlaybackStatus::Paused : PlaybackStatus::Stopped;
}

const char* playbackStatusName(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Playing: return "Playing";
    case PlaybackStatus::Paused: return "Paused";
    case PlaybackStatus::Stopped: return "Stopped";
  }
  return "Stopped";
}

// From 58 seconds at rate 2, 3 seconds later gives 64, which a duration of 60 cuts to 60. The
// lower bound also catches a negative rate.
double positionAfter(const PageMediaState& state, double elapsed) {
  double position = state.position;
  if (playbackStatus(state) == PlaybackStatus::Playing && elapsed > 0) position += elapsed * state.rate;
  position = std::max(0.0, position);
  return state.duration ? std::min(position, *state.duration) : position;
}

std::string trackObjectPath(const PageMediaState& state, const std::string& root) {
  if (!state.trackKey.empty()) return root + "/" + pathElement(state.trackKey);
  if (!state.hasMetadata) return kNoTrackPath;
  // The separator keeps the fields apart, so title "ab" with artist "c" differs from "a" with
  // "bc".
  return root + "/" + pathElement(state.title + "\x1f" + state.artist + "\x1f" + state.album);
}

// Also serves as the validity test for a repeat word while the message is parsed.
std::optional<std::string> loopStatusForRepeat(const std::string& repeat) {
  if (repeat == "none") return "None";
  if (repeat == "one") return "Track";
  if (repeat == "all") return "Playlist";
  return std::nullopt;
}

std::optional<std::string> repeatForLoopStatus(const std::string& loopStatus) {
  if (loopStatus == "None") return "none";
  if (loopStatus == "Track") return "one";
  if (loopStatus == "Playlist") return "all";
  return std::nullopt;
}

// Without metadata only the id is filled in, and it may still be a real track's path if the page
// gave a key. A length of 215.5 seconds becomes 215500000.
TrackMetadata trackMetadata(const PageMediaState& state, const std::string& trackRoot, const std::string& artUrl) {
  TrackMetadata metadata;
  metadata.trackId = trackObjectPath(state, trackRoot);
  if (!state.hasMetadata) return metadata;
  metadata.title = state.title;
  if (!state.artist.empty()) metadata.artists = {state.artist};
  metadata.album = state.album;
  if (state.duration) metadata.length = std::int64_t(std::llround(*state.duration * 1e6));
  metadata.artUrl = artUrl;
  return metadata;
}

// A playback object is enough by itself; without one, the page must have set a handler for this
// very action.
bool canGoBetweenTracks(const PageMediaState& state, const char* action) {
  return state.hasPlayback || state.actions.count(action) > 0;
}

// A known duration is required in either case, so a stream without an end can't be seeked.
bool canSeek(const PageMediaState& state) {
  return state.duration.has_value() && (state.hasPlayback || state.actions.count("seekto") > 0);
}

}  // namespace platform
