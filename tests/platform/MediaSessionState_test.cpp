// What the desktop's media controls make of the page's media session: the
// message read, the status, the position between reports, the track's path,
// repeat and loop status, and the metadata shown.
#include "DesktopServices/MediaSessionState.h"

#include <gtest/gtest.h>

#include "Foundation/JSONSerialization.h"

namespace platform {
namespace {

// Checks the functions that read and interpret a PageMediaState by building a state, calling one
// function and comparing its result. A state comes either from parsed(), which goes from JSON text
// to a Value and from there to a PageMediaState, or from a default state with a few fields set by
// hand. parsed() records a failure when the text is not JSON or the message is refused, then falls
// back to a default state, so the calling test goes on without reading an empty optional. The
// tests share nothing and may run in any order.
PageMediaState parsed(const std::string& json) {
  auto value = JSONSerialization::JSONObjectWithData(json);
  EXPECT_TRUE(value) << json;
  auto state = value ? pageMediaStateFrom(*value) : std::nullopt;
  EXPECT_TRUE(state) << json;
  return state.value_or(PageMediaState{});
}

TEST(MediaSessionState, ReadsTheCatchersMessageAndRefusesOthers) {
  // Two values here do not come through as written: the 7 among the actions is no string and is
  // left out of the set while its neighbours stay, and the volume 1.5 comes back as 1.0.
  auto state = parsed(R"({"kind": "state", "metadata": {"title": "T", "artist": "A", "album": "B"},
      "playbackState": "playing", "position": {"position": 12.5, "duration": 200, "rate": 1},
      "actions": ["play", "nexttrack", 7], "artworkSerial": 3,
      "playback": {"trackKey": "k", "playing": true, "volume": 1.5, "shuffle": true, "repeat": "all"}})");
  EXPECT_TRUE(state.hasMetadata);
  EXPECT_EQ(state.title, "T");
  EXPECT_EQ(state.playbackState, "playing");
  EXPECT_DOUBLE_EQ(state.position, 12.5);
  EXPECT_EQ(state.duration, 200.0);
  EXPECT_EQ(state.actions, (std::set<std::string>{"play", "nexttrack"}));
  EXPECT_EQ(state.trackKey, "k");
  EXPECT_EQ(state.volume, 1.0) << "a volume is within 0..1";
  EXPECT_EQ(state.shuffle, true);
  EXPECT_EQ(state.repeat, "all");
  EXPECT_EQ(state.artworkSerial, 3);

  // Without a playback object there is no volume, shuffle or repeat to show;
  // an unknown repeat or state is none.
  auto bare = parsed(R"({"kind": "state", "playbackState": "sideways", "position": null})");
  // The null position is part of the check too: parsed() would record a failure if the message
  // were refused because of it.
  EXPECT_FALSE(bare.hasPlayback);
  EXPECT_FALSE(bare.volume || bare.shuffle || bare.repeat);
  EXPECT_EQ(bare.playbackState, "none");
  EXPECT_EQ(parsed(R"({"kind": "state", "playback": {"repeat": "twice"}})").repeat, std::nullopt);
  // The playback object names the track where the media session does not.
  auto named = parsed(R"({"kind": "state", "playback": {"title": "P", "artist": "Q"}})");
  EXPECT_TRUE(named.hasMetadata);
  EXPECT_EQ(named.title, "P");

  // Each text has to be valid JSON, as the result is dereferenced unchecked. The refusal is then
  // pageMediaStateFrom's own: an object of another kind, an array, and a bare string that merely
  // spells "state".
  for (const char* other : {R"({"kind": "artwork"})", "[]", R"("state")"})
    EXPECT_FALSE(pageMediaStateFrom(*JSONSerialization::JSONObjectWithData(other))) << other;
}

TEST(MediaSessionState, StatusComesFromTheSessionThenThePlaybackObject) {
  // The order of the sources shows in the fourth case: a session that says "paused" wins over a
  // playback object that says playing. With no playbackState the playback object decides, and when
  // that is not playing either, a known track (metadata or a trackKey) makes the difference
  // between Paused and Stopped.
  struct Case {
    const char* json;
    PlaybackStatus status;
  } cases[] = {
      {R"({"kind": "state"})", PlaybackStatus::Stopped},
      {R"({"kind": "state", "metadata": {"title": "T"}})", PlaybackStatus::Paused},
      {R"({"kind": "state", "playbackState": "playing"})", PlaybackStatus::Playing},
      {R"({"kind": "state", "playbackState": "paused", "playback": {"playing": true}})", PlaybackStatus::Paused},
      {R"({"kind": "state", "playback": {"playing": true}})", PlaybackStatus::Playing},
      {R"({"kind": "state", "playback": {"playing": false, "trackKey": "k"}})", PlaybackStatus::Paused},
      {R"({"kind": "state", "playback": {"playing": false}})", PlaybackStatus::Stopped},
  };
  for (const auto& c : cases) EXPECT_EQ(playbackStatus(parsed(c.json)), c.status) << c.json;
}

TEST(MediaSessionState, PositionMovesOnOnlyWhilePlayingAndStaysInTheTrack) {
  // The expected value is position + elapsed * rate, held between 0 and the duration: 10 + 1 * 2
  // gives 12, 199 + 5 gives 204 and is cut to 200, and 1 - 5 gives -4 and is raised to 0. Without
  // a duration there is no upper limit. When paused, the 30 seconds count for nothing.
  struct Case {
    const char* playbackState;
    double position, rate;
    std::optional<double> duration;
    double elapsed, expected;
  } cases[] = {
      {"playing", 10, 1, 200, 2.5, 12.5},
      {"playing", 10, 2, 200, 1, 12},
      {"paused", 10, 1, 200, 30, 10},
      {"playing", 199, 1, 200, 5, 200},          // not past the end
      {"playing", 10, 1, std::nullopt, 100, 110},  // a stream without an end
      {"playing", 10, 1, 200, -3, 10},           // a clock that went back says nothing
      {"playing", 1, -1, 200, 5, 0},             // backwards, not before the start
  };
  for (const auto& c : cases) {
    // A fresh state for each case leaves everything but these four fields at its default, so no
    // case depends on the one before.
    PageMediaState state;
    state.playbackState = c.playbackState;
    state.position = c.position;
    state.rate = c.rate;
    state.duration = c.duration;
    EXPECT_DOUBLE_EQ(positionAfter(state, c.elapsed), c.expected) << c.playbackState << " " << c.position << " +" << c.elapsed;
  }
}

TEST(MediaSessionState, TrackPathsAreValidAndTellTracksApart) {
  const std::string root = "/org/tavro/Player/track";
  PageMediaState none;
  // With neither a key nor metadata there is no track, and the result is the constant whatever the
  // root.
  EXPECT_EQ(trackObjectPath(none, root), kNoTrackPath);
  PageMediaState keyed;
  keyed.trackKey = "folder:Artist/Album/01 Song.mp3";
  // Letters and digits stay, and other characters become an underscore and two uppercase hex
  // digits: ':' is _3A, '/' is _2F, ' ' is _20 and '.' is _2E. Escaping the slash keeps the whole
  // key in one path element.
  EXPECT_EQ(trackObjectPath(keyed, root), root + "/folder_3AArtist_2FAlbum_2F01_20Song_2Emp3");
  PageMediaState other = keyed;
  other.trackKey = "folder:Artist/Album/01_20Song.mp3";  // what a lossy spelling would confuse
  // This holds only if the underscore is escaped as well. Left as it is, "01_20Song" would read
  // the same as "01 Song", whose space turns into _20.
  EXPECT_NE(trackObjectPath(other, root), trackObjectPath(keyed, root));
  PageMediaState unkeyed;
  unkeyed.hasMetadata = true;
  unkeyed.title = "Ünïcode";
  // A track with metadata but no key still gets a path. Only its characters are checked, not its
  // spelling: a D-Bus object path allows ASCII letters, digits, underscores and slashes, so the
  // bytes of "Ü" and "ï" must not get through.
  auto path = trackObjectPath(unkeyed, root);
  EXPECT_EQ(path.find_first_not_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
      << path;
}

TEST(MediaSessionState, RepeatAndLoopStatusMapBothWays) {
  struct Case {
    const char* repeat;
    const char* loop;
  } cases[] = {{"none", "None"}, {"one", "Track"}, {"all", "Playlist"}};
  for (const auto& c : cases) {
    EXPECT_EQ(loopStatusForRepeat(c.repeat), c.loop);
    EXPECT_EQ(repeatForLoopStatus(c.loop), c.repeat);
  }
  // Matching is case-sensitive and each direction knows only its own words: "None" is a loop
  // status but no repeat, and "none" the other way round. Unknown words give nullopt, not a
  // default.
  EXPECT_EQ(loopStatusForRepeat("None"), std::nullopt);
  EXPECT_EQ(repeatForLoopStatus("none"), std::nullopt);
}

TEST(MediaSessionState, MetadataShowsTheTrackAndItsLengthInMicroseconds) {
  const std::string root = "/r";
  auto state = parsed(R"({"kind": "state", "metadata": {"title": "T", "artist": "A", "album": "B"},
      "position": {"position": 0, "duration": 215.25, "rate": 0}, "playback": {"trackKey": "k"}})");
  // The path is the root, a slash and the escaped key, here just "k". The length is 215.25 s *
  // 1,000,000 = 215250000, so the fraction of a second must survive the conversion. The single
  // artist becomes a list of one.
  EXPECT_EQ(trackMetadata(state, root, "file:///c/x.png"),
            (TrackMetadata{"/r/k", "T", {"A"}, "B", 215250000, "file:///c/x.png"}));
  // No artist is no artist, not an empty one; no duration, no length.
  auto bare = parsed(R"({"kind": "state", "metadata": {"title": "T"}})");
  auto metadata = trackMetadata(bare, root, "");
  EXPECT_TRUE(metadata.artists.empty());
  EXPECT_EQ(metadata.length, std::nullopt);
  // Before the page says anything: the no-track path and nothing else.
  EXPECT_EQ(trackMetadata(PageMediaState{}, root, "file:///c/x.png"), (TrackMetadata{kNoTrackPath, "", {}, "", {}, ""}));
}

TEST(MediaSessionState, WhatTheControlsMayAsk) {
  PageMediaState state;
  EXPECT_FALSE(canGoBetweenTracks(state, "nexttrack"));
  EXPECT_FALSE(canSeek(state));
  // Without a playback object the listed actions decide, each for itself: "nexttrack" does not
  // allow "previoustrack".
  state.actions = {"nexttrack", "seekto"};
  EXPECT_TRUE(canGoBetweenTracks(state, "nexttrack"));
  EXPECT_FALSE(canGoBetweenTracks(state, "previoustrack"));
  EXPECT_FALSE(canSeek(state)) << "a seek needs a track length";
  state.duration = 100;
  EXPECT_TRUE(canSeek(state));
  // No actions are listed here, so the playback object alone is what allows changing tracks and
  // seeking.
  PageMediaState withPlayback;
  withPlayback.hasPlayback = true;
  withPlayback.duration = 100;
  EXPECT_TRUE(canGoBetweenTracks(withPlayback, "previoustrack"));
  EXPECT_TRUE(canSeek(withPlayback));
}

}  // namespace
}  // namespace platform
