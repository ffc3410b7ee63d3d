#pragma once
// What the desktop's media controls show, as the app's page last told it
// (its media session and, where it has one, its playback object), and the
// pure steps from that to what the controls read: status, position at a
// moment, the track's object path, repeat as a loop status.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace platform {

struct PageMediaState {
  // The media session's metadata, when the page set one.
  bool hasMetadata = false;
  std::string title, artist, album;
  // The page's own key for the track (its playback object's), or empty.
  std::string trackKey;
  // "none", "paused" or "playing", as the media session says.
  std::string playbackState = "none";
  // Where playback was when the page last said, in seconds, and how fast it
  // moves from there (0 while not advancing).
  double position = 0;
  double rate = 0;
  std::optional<double> duration;
  // The action handlers the page set.
  std::set<std::string> actions;
  // From the page's playback object; each absent where the page has none.
  bool hasPlayback = false;
  bool playbackPlaying = false;
  std::optional<double> volume;
  std::optional<bool> shuffle;
  std::optional<std::string> repeat;  // "none", "one" or "all"
  // Counts the page's artwork choices: a picture it sends names the choice.
  std::int64_t artworkSerial = 0;
  bool operator==(const PageMediaState&) const = default;
};

// The state in a message from the page's catcher script; nothing when it is
// not one.
std::optional<PageMediaState> pageMediaStateFrom(const Value& body);

enum class PlaybackStatus { Stopped, Paused, Playing };
PlaybackStatus playbackStatus(const PageMediaState& state);
const char* playbackStatusName(PlaybackStatus status);

// The position `elapsed` seconds after the page said it, within the track.
double positionAfter(const PageMediaState& state, double elapsed);

// An object path for the track under `root` (itself an object path): the
// page's key when it has one, else its title, artist and album, spelt in the
// characters a path element may hold; the "no track" path without metadata.
std::string trackObjectPath(const PageMediaState& state, const std::string& root);
inline constexpr char kNoTrackPath[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// The page's repeat and the controls' loop status, both ways; nothing for a
// name neither knows.
std::optional<std::string> loopStatusForRepeat(const std::string& repeat);
std::optional<std::string> repeatForLoopStatus(const std::string& loopStatus);

// The track as the controls describe it; `length` in microseconds, `artUrl`
// empty without a picture.
struct TrackMetadata {
  std::string trackId;
  std::string title;
  std::vector<std::string> artists;
  std::string album;
  std::optional<std::int64_t> length;
  std::string artUrl;
  bool operator==(const TrackMetadata&) const = default;
};
TrackMetadata trackMetadata(const PageMediaState& state, const std::string& trackRoot, const std::string& artUrl);

// What a command from the controls asks of the page, when it can.
bool canGoBetweenTracks(const PageMediaState& state, const char* action);
bool canSeek(const PageMediaState& state);

}  // namespace platform
