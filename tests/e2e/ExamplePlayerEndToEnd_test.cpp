// The bundled player in a real browser: tavro-host --gui under Xvfb, with a
// sound server (PulseAudio with null sinks for the speakers and headphones)
// and a session bus of the test's own, and a music folder of tagged tracks
// made for the test. Skipped where
// xvfb-run, pulseaudio, dbus-daemon, gdbus or gst-launch-1.0 is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BackendAlone.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using testing::eventually;
using testing::HostProcess;
using testing::SoundServer;
using Json = nlohmann::json;

// The test's own session bus, where the engine puts its media player (MPRIS),
// asked through gdbus; stopped by its process id with the fixture.
struct SessionBus {
  SessionBus() : dir(testing::makeTemporaryDirectory("tavro-bus")), address("unix:path=" + dir + "/bus") {
    daemon = testing::SandboxProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                                     {}, dir + "/dbus-daemon.log");
    ready = eventually(
        [&] { return !call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId").empty(); }, 10);
  }
  ~SessionBus() {
    daemon.stop();
    std::filesystem::remove_all(dir);
  }
  std::vector<std::string> clientEnvironment() const { return {"DBUS_SESSION_BUS_ADDRESS=" + address}; }

  // A method call; its answer in GVariant's text form, "" when it failed.
  std::string call(const std::string& name, const std::string& path, const std::string& method,
                   const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"gdbus", "call", "--session", "--timeout", "5", "--dest", name,
                                        "--object-path", path, "--method", method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string out;
    if (testing::runToEnd(command, clientEnvironment(), &out) != 0) return "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The media players on the bus (MPRIS names).
  std::vector<std::string> mediaPlayers() {
    std::vector<std::string> found;
    std::string names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
    const std::string prefix = "'org.mpris.MediaPlayer2.";
    for (auto at = names.find(prefix); at != std::string::npos; at = names.find(prefix, at + 1)) {
      auto end = names.find('\'', at + 1);
      if (end != std::string::npos) found.push_back(names.substr(at + 1, end - at - 1));
    }
    return found;
  }
  std::string playerProperty(const std::string& player, const std::string& property) {
    return call(player, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                {"org.mpris.MediaPlayer2.Player", property});
  }
  bool playerCall(const std::string& player, const std::string& method) {
    return !call(player, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player." + method).empty();
  }

  std::string dir, address;
  testing::SandboxProcess daemon;
  bool ready = false;
};

struct Made {
  std::string file, title, artist, album;
};

// Thirty seconds of tone per file, tagged through GStreamer's own muxers; the
// last file has no tags at all.
std::string makeMusicFolder(std::vector<Made>& made) {
  std::string folder = testing::makeTemporaryDirectory("tavro-music");
  std::filesystem::create_directories(folder + "/Album");
  made = {{"01 first.ogg", "First Light", "Ada Tone", "Tests in Sine"},
          {"Album/02 second.mp3", "Second Wind", "Bea Hertz", "Tests in Sine"},
          {"Album/03 third.flac", "Third Rail — 三", "Cy Square", "Tests in Square"},
          {"untagged-file.wav", "untagged-file", "", ""}};
  const std::vector<std::vector<std::string>> encoders = {
      {"vorbisenc", "!", "oggmux"}, {"lamemp3enc", "!", "id3v2mux"}, {"flacenc"}, {"wavenc"}};
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::vector<std::string> command = {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine",
                                        "freq=" + std::to_string(330 + 110 * i), "samplesperbuffer=4410",
                                        "num-buffers=300", "!", "audioconvert", "!"};
    if (!made[i].artist.empty()) {
      // gst-launch reads the value as one quoted string holding quoted tags.
      command.insert(command.end(), {"taginject",
                                     "tags=\"title=\\\"" + made[i].title + "\\\",artist=\\\"" + made[i].artist +
                                         "\\\",album=\\\"" + made[i].album + "\\\"\"",
                                     "!"});
    }
    command.insert(command.end(), encoders[i].begin(), encoders[i].end());
    command.insert(command.end(), {"!", "filesink", "location=" + folder + "/" + made[i].file});
    if (testing::runToEnd(command, {}) != 0) ADD_FAILURE() << "could not make " << made[i].file;
  }
  return folder;
}

// The host on a display of its own, on the test's sound server and bus.
struct Player {
  Player(const std::string& home, std::vector<std::string> environment)
      : home(home),
        keepersBefore(testing::countWithPrefix(testing::logMessagesIn(home, "tavro-playback.log"), "keeper installed")),
        host(home, {"--gui"}, environment, {"xvfb-run", "-a"}) {}

  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  // The page's playback state; when the page did not answer (between two
  // documents, say), what it said instead, so that a wait goes on and a
  // failure shows why.
  Json state() {
    auto answer = host.command("web eval window.tavrum.playback.state()", 20);
    if (answer.ok && answer.output.size() == 1) {
      auto state = Json::parse(answer.output[0], nullptr, false);
      if (state.is_object()) return state;
    }
    return Json{{"unanswered", answer.ok ? Json(answer.output) : Json(answer.error)}};
  }
  std::optional<Json> defaults(const std::string& key) {
    auto answer = host.command("defaults get " + key);
    if (!answer.ok || answer.output.size() != 1 || answer.output[0] == "nil") return std::nullopt;
    return Json::parse(answer.output[0], nullptr, false);
  }
  // The keeper is on the web view and the page shows its track list.
  bool ready() {
    return eventually(
               [&] {
                 return testing::countWithPrefix(testing::logMessagesIn(home, "tavro-playback.log"),
                                                 "keeper installed") == keepersBefore + 1;
               },
               30) &&
           // The whole list: it arrives in pages while the backend scans.
           eventually(
               [&] {
                 return eval("(() => { const held = tavrum.library.tracks().length;"
                             " return !tavrum.library.status().scanning && held > 0 &&"
                             " document.querySelectorAll('#tracks li').length === held; })()") == Json(true);
               },
               20);
  }
  bool playing() { return state().value("playing", false); }

  std::string home;
  std::size_t keepersBefore;
  HostProcess host;
};

// Whether the engine's website data on disk holds `text` in a value the page
// stored. The engine keeps local-storage values as UTF-16 in SQLite files (the
// database and its write-ahead log), which a committed value is in, whole, on
// one page.
bool pageStorageOnDiskHolds(const std::string& home, const std::string& text) {
  std::string needle;
  for (char c : text) needle += {c, '\0'};
  // The engine adds and removes files as it goes: an error ends this look,
  // and the caller looks again.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(home + "/Library/WebKit", error), end;
       !error && entry != end; entry.increment(error)) {
    if (!entry->is_regular_file(error)) continue;
    std::ifstream file(entry->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}
// The page's copy of the snapshot taken at `at` (ms since 1970).
bool pageCopyOnDisk(const std::string& home, long long at) {
  return pageStorageOnDiskHolds(home, "{\"at\":" + std::to_string(at) + ",");
}

// A script clicking the row of the track titled `title`; true when there was one.
std::string clickRow(const std::string& title) {
  return "(() => { const row = [...document.querySelectorAll('#tracks li')].find((li) => "
         "li.querySelector('b').textContent === " + Json(title).dump() +
         "); if (!row) return false; row.querySelector('button.pick').click(); return true; })()";
}

#define REQUIRE_TOOLS()                                                                           \
  for (const char* tool : {"xvfb-run", "pulseaudio", "pactl", "dbus-daemon", "gdbus", "gst-launch-1.0"}) \
    if (!testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";

// One music folder, one sound server and one bus, two runs of the host: the
// first plays, answers the desktop's media controls and the host's pause; the
// second comes back where the first was left.
TEST(ExamplePlayerEndToEnd, PlaysTheFolderAnswersTheDesktopAndComesBackAfterARestart) {
  REQUIRE_TOOLS();
  SoundServer sound;
  ASSERT_TRUE(sound.ok()) << "the sound server did not start";
  SessionBus bus;
  ASSERT_TRUE(bus.ready) << "the session bus did not start";
  std::vector<Made> made;
  std::string music = makeMusicFolder(made);
  std::string home = testing::makeTemporaryDirectory("tavro-player");
  std::vector<std::string> environment = sound.clientEnvironment();
  environment.push_back(bus.clientEnvironment()[0]);
  environment.push_back("TAVRO_MUSIC_DIR=" + music);
  auto stored = [](Player& player) { return player.defaults("tavro.native.playback.snapshot.v1").value_or(Json()); };
  {
    Player player(home, environment);
    ASSERT_TRUE(player.ready());

    // The list shows the tags, the file name for a file without any; the
    // backend chooses the order.
    auto shown = player.eval(
        "[...document.querySelectorAll('#tracks li')].map((li) => [li.querySelector('b').textContent, "
        "li.querySelector('small').textContent])");
    ASSERT_TRUE(shown && shown->is_array());
    std::vector<Json> expected;
    for (const auto& m : made) {
      std::string detail = m.artist.empty() ? " " : m.artist + " · " + m.album;
      expected.push_back({m.title, detail});
    }
    EXPECT_THAT(*shown, ::testing::UnorderedElementsAreArray(expected));
    // A track is ready to play, paused, also when the list filled in while
    // the backend scanned a folder it did not know.
    EXPECT_TRUE(eventually([&] { return !player.state().value("trackKey", std::string()).empty(); }, 10))
        << player.state();
    EXPECT_FALSE(player.playing());

    // A click on its row plays it.
    ASSERT_EQ(player.eval(clickRow("First Light")), Json(true));
    ASSERT_TRUE(eventually([&] { return player.state().value("position", 0.0) > 1.0; }, 15)) << player.state();
    EXPECT_TRUE(player.playing());
    EXPECT_GE(sound.playingStreams(), 1);
    ASSERT_TRUE(eventually([&] { return player.defaults("tavro.native.playback.lastPlaying.v1").has_value(); }, 10));
    auto snapshot = stored(player);
    EXPECT_EQ(snapshot["title"], "First Light");
    EXPECT_EQ(snapshot["artist"], "Ada Tone");
    EXPECT_EQ(snapshot["trackKey"], "music:01 first.ogg");
    EXPECT_EQ(snapshot["playing"], true);

    // The engine's media session on the bus.
    std::string mpris;
    ASSERT_TRUE(eventually(
        [&] {
          auto players = bus.mediaPlayers();
          if (players.empty()) return false;
          mpris = players[0];
          return bus.playerProperty(mpris, "PlaybackStatus") == "(<'Playing'>,)";
        },
        10))
        << "no media player on the session bus, or not Playing";
    auto metadata = bus.playerProperty(mpris, "Metadata");
    EXPECT_NE(metadata.find("'xesam:title': <'First Light'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:artist': <['Ada Tone']>"), std::string::npos) << metadata;

    ASSERT_TRUE(bus.playerCall(mpris, "Pause"));
    EXPECT_TRUE(eventually([&] { return !player.playing(); }, 5));
    EXPECT_TRUE(eventually([&] { return bus.playerProperty(mpris, "PlaybackStatus") == "(<'Paused'>,)"; }, 5));
    EXPECT_TRUE(eventually([&] { return stored(player)["playing"] == false; }, 5));
    ASSERT_TRUE(bus.playerCall(mpris, "PlayPause"));
    EXPECT_TRUE(eventually([&] { return player.playing(); }, 5));
    ASSERT_TRUE(bus.playerCall(mpris, "Next"));
    EXPECT_TRUE(eventually(
        [&] {
          auto state = player.state();
          return state["title"] == "Second Wind" && state["playing"] == true && state.value("position", 0.0) > 0.5;
        },
        10))
        << player.state();
    // Each track plays in an element of its own, which the engine may show as
    // a player of its own.
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& each : bus.mediaPlayers())
            if (bus.playerProperty(each, "Metadata").find("<'Second Wind'>") != std::string::npos) return true;
          return false;
        },
        5));

    // The headphones are pulled: the host's pause call pauses the page.
    ASSERT_TRUE(sound.unloadModule(sound.headphonesModule()));
    EXPECT_TRUE(eventually([&] { return !player.playing(); }, 10));
    EXPECT_THAT(testing::logMessagesIn(home, "tavro-playback.log"),
                Contains("route change: oldDeviceUnavailable -> pause"));
    auto received = player.eval("window.__tavroReceived");
    ASSERT_TRUE(received);
    EXPECT_THAT(*received, Contains(Json{{"kind", "pause"}}));

    // Left part-way through the second track.
    ASSERT_EQ(player.eval("(window.tavrum.playback.seek(12.5), true)"), Json(true));
    ASSERT_TRUE(eventually(
        [&] {
          auto last = stored(player);
          return last["playing"] == false && last["trackKey"] == "music:Album/02 second.mp3" &&
                 last.value("position", 0.0) >= 12.5;
        },
        5))
        << stored(player);
    // The first document of a run loads before the keeper hands the stored
    // snapshot over, so it resumes from the page's own copy in local storage,
    // which the engine commits to its database a moment after the page
    // stores it: quitting before that loses it. The last snapshot sent is
    // the copy to find on disk.
    Json last;
    ASSERT_TRUE(eventually(
        [&] {
          last = stored(player);
          return last["at"].is_number() && pageCopyOnDisk(home, last["at"].get<long long>());
        },
        10))
        << "the page's copy of " << last << " is not in the engine's storage on disk";
    EXPECT_EQ(player.host.finish(), 0);
  }

  // The new run shows that track at that position, paused and ready; so does
  // a reload without the page's own copy, from what the host injects.
  Player player(home, environment);
  ASSERT_TRUE(player.ready());
  auto comesBack = [&] {
    auto state = player.state();
    return state["title"] == "Second Wind" && state["artist"] == "Bea Hertz" && state["playing"] == false &&
           state.value("position", 0.0) >= 12.5 && state.value("position", 0.0) < 13.5;
  };
  EXPECT_TRUE(eventually(comesBack, 10)) << player.state();
  EXPECT_EQ(player.eval("document.getElementById('title').textContent"), Json("Second Wind"));

  // The mark goes with the document it was set in: the old one may show the
  // injected snapshot too, when the keeper was in before it loaded.
  ASSERT_EQ(player.eval("(window.__tavroTestMark = true, localStorage.clear(), location.reload(), true)"), Json(true));
  ASSERT_TRUE(eventually(
      [&] {
        return player.eval("window.__tavroTestMark === undefined && document.readyState === 'complete' && "
                           "window.__TAVRO_NATIVE_SNAPSHOT.trackKey") == Json("music:Album/02 second.mp3");
      },
      20));
  EXPECT_TRUE(eventually(comesBack, 10)) << player.state();
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.host.finish(), 0);
}

// The environment of a host on the test's sound server, with a music folder
// of the made tracks.
struct Listening {
  Listening() : music(makeMusicFolder(made)), home(testing::makeTemporaryDirectory("tavro-player")) {}
  std::vector<std::string> environment(const SoundServer& sound) const {
    auto environment = sound.clientEnvironment();
    environment.push_back("TAVRO_MUSIC_DIR=" + music);
    return environment;
  }
  std::vector<Made> made;
  std::string music, home;
};

// Play is heard at once, in the element the page plays with: no reload and no
// second try before the first advance. The sound server restarts while it
// plays: the page plays on into the new one, and says it plays only while the
// position moves.
TEST(ExamplePlayerEndToEnd, PlayIsHeardAtOnceAndPlaysOnWhenTheSoundServerRestarts) {
  REQUIRE_TOOLS();
  SoundServer sound;
  ASSERT_TRUE(sound.ok()) << "the sound server did not start";
  Listening listening;
  Player player(listening.home, listening.environment(sound));
  ASSERT_TRUE(player.ready());

  ASSERT_EQ(player.eval("(window.tavrum.playback.play(), true)"), Json(true));
  ASSERT_TRUE(eventually([&] { return player.state().value("position", 0.0) > 0.5; }, 15)) << player.state();
  auto start = player.eval("window.tavrum.playback.lastStart()");
  ASSERT_TRUE(start && start->is_object());
  EXPECT_EQ((*start)["recoveries"], 0) << *start;
  // The page's own measure, a loose guard: the goal is a few tenths.
  EXPECT_LT((*start)["heardAfterMs"].get<double>(), 2000) << *start;
  EXPECT_TRUE(player.playing());
  EXPECT_TRUE(eventually([&] { return sound.playingStreams() >= 1; }, 5));

  double before = player.state().value("position", 0.0);
  ASSERT_TRUE(sound.restart());
  ASSERT_TRUE(eventually(
      [&] {
        auto state = player.state();
        return state.value("playing", false) && state.value("position", 0.0) > before + 1.0 &&
               sound.playingStreams() >= 1;
      },
      30))
      << player.state() << " with " << sound.playingStreams() << " streams on the new server; the page says "
      << player.eval("document.getElementById('status').textContent").value_or(Json());
  EXPECT_EQ(player.state()["title"], player.eval("window.tavrum.library.tracks()[0].title").value_or(Json()));
  EXPECT_EQ(player.host.finish(), 0);
}

// No sound server at all: the engine plays into nothing, and the page says
// so instead of claiming to play.
TEST(ExamplePlayerEndToEnd, WithoutASoundServerThePageSaysSoAndDoesNotClaimToPlay) {
  REQUIRE_TOOLS();
  Listening listening;
  std::string nowhere = testing::makeTemporaryDirectory("tavro-no-pulse");
  Player player(listening.home, {"PULSE_SERVER=unix:" + nowhere + "/native", "TAVRO_MUSIC_DIR=" + listening.music});
  ASSERT_TRUE(player.ready());

  ASSERT_EQ(player.eval("(window.tavrum.playback.play(), true)"), Json(true));
  Json shown;
  ASSERT_TRUE(eventually(
      [&] {
        shown = player.eval("document.getElementById('status').textContent").value_or(Json(""));
        return shown.is_string() && shown.get<std::string>().rfind("No sound", 0) == 0;
      },
      60))
      << "the status says " << shown << "; the state is " << player.state();
  EXPECT_FALSE(player.playing()) << player.state();
  EXPECT_EQ(player.host.finish(), 0);
}

// The player's controls through the page's interface and its rows: search,
// "play next", shuffle, repeat and volume; the settings come back after a
// restart, and each change is announced.
TEST(ExamplePlayerEndToEnd, SearchQueueAndSettingsThroughThePageAndAfterARestart) {
  REQUIRE_TOOLS();
  SoundServer sound;
  ASSERT_TRUE(sound.ok()) << "the sound server did not start";
  Listening listening;
  {
    Player player(listening.home, listening.environment(sound));
    ASSERT_TRUE(player.ready());

    struct Search {
      std::string typed;
      std::vector<std::string> titles;
    };
    const Search searches[] = {
        {"wind", {"Second Wind"}},
        {"CY square", {"Third Rail — 三"}},     // the artist, in any case
        {"sine", {"First Light", "Second Wind"}},  // the album
        {"untagged", {"untagged-file"}},
        {"nothing like it", {}},
        {"", {"First Light", "Second Wind", "Third Rail — 三", "untagged-file"}},
    };
    for (const auto& search : searches) {
      SCOPED_TRACE("search: " + search.typed);
      ASSERT_EQ(player.eval("(() => { const box = document.getElementById('search'); box.value = " +
                            Json(search.typed).dump() + "; box.dispatchEvent(new Event('input')); return true; })()"),
                Json(true));
      Json titles;
      EXPECT_TRUE(eventually(
          [&] {
            titles = player.eval("[...document.querySelectorAll('#tracks li b')].map((b) => b.textContent).sort()")
                         .value_or(Json());
            return titles == Json(search.titles);
          },
          5))
          << titles;
    }

    // "Play next" puts a track after the one playing, whatever the order.
    ASSERT_EQ(player.eval(clickRow("First Light")), Json(true));
    ASSERT_EQ(player.eval("(() => { const row = [...document.querySelectorAll('#tracks li')].find((li) => "
                          "li.querySelector('b').textContent === 'untagged-file'); "
                          "row.querySelector('button.later').click(); return true; })()"),
              Json(true));
    ASSERT_EQ(player.eval("(window.tavrum.playback.next(), true)"), Json(true));
    EXPECT_TRUE(eventually([&] { return player.state()["title"] == "untagged-file"; }, 5)) << player.state();

    // Repeat one plays the track again from its end.
    ASSERT_EQ(player.eval("(window.tavrum.playback.setRepeat('one'), true)"), Json(true));
    ASSERT_TRUE(eventually([&] { return player.playing(); }, 10)) << player.state();
    ASSERT_EQ(player.eval("(window.tavrum.playback.seek(28.5), true)"), Json(true));
    EXPECT_TRUE(eventually(
        [&] {
          auto state = player.state();
          return state["title"] == "untagged-file" && state.value("playing", false) &&
                 state.value("position", 30.0) < 5.0;
        },
        15))
        << player.state();

    // Paused, so that only the settings announce changes.
    ASSERT_EQ(player.eval("(window.tavrum.playback.pause(), true)"), Json(true));
    ASSERT_TRUE(eventually([&] { return !player.playing(); }, 5));
    ASSERT_EQ(player.eval("(window.__changes = 0, window.addEventListener('tavrum-playback-change', "
                          "() => { window.__changes += 1; }), true)"),
              Json(true));
    struct Setting {
      std::string script, field;
      Json expected;
      bool announced;
    };
    const Setting settings[] = {
        {"setVolume(0.3)", "volume", 0.3, true},
        {"setVolume(7)", "volume", 1.0, true},
        {"setVolume(-1)", "volume", 0.0, true},
        {"setVolume(0.45)", "volume", 0.45, true},
        {"setShuffle(true)", "shuffle", true, true},
        {"setRepeat('all')", "repeat", "all", true},
        {"setRepeat('sometimes')", "repeat", "all", false},
    };
    int changes = 0;
    for (const auto& setting : settings) {
      SCOPED_TRACE(setting.script);
      ASSERT_EQ(player.eval("(window.tavrum.playback." + setting.script + ", true)"), Json(true));
      EXPECT_EQ(player.state()[setting.field], setting.expected);
      int now = player.eval("window.__changes").value_or(Json(0)).get<int>();
      EXPECT_EQ(now, changes + (setting.announced ? 1 : 0)) << "tavrum-playback-change events";
      changes = now;
    }
    // The engine commits local storage a moment after the page writes it.
    EXPECT_TRUE(eventually(
        [&] { return pageStorageOnDiskHolds(listening.home, R"("volume":0.45,"shuffle":true,"repeat":"all")"); }, 10));
    EXPECT_EQ(player.host.finish(), 0);
  }

  Player player(listening.home, listening.environment(sound));
  ASSERT_TRUE(player.ready());
  auto state = player.state();
  EXPECT_EQ(state["volume"], 0.45);
  EXPECT_EQ(state["shuffle"], true);
  EXPECT_EQ(state["repeat"], "all");
  EXPECT_EQ(player.host.finish(), 0);
}

// The desktop's settings portal says dark, then light: the page follows.
TEST(ExamplePlayerEndToEnd, ThePageFollowsTheDesktopsColorScheme) {
  REQUIRE_TOOLS();
  const std::string python = "/usr/bin/python3";  // Debian's, where dbusmock is installed
  if (testing::runToEnd({python, "-c", "import dbusmock"}, {}) != 0) GTEST_SKIP() << "python3-dbusmock is not installed";
  SessionBus bus;
  ASSERT_TRUE(bus.ready) << "the session bus did not start";
  const std::string portal = "org.freedesktop.portal.Desktop", path = "/org/freedesktop/portal/desktop",
                    settings = "org.freedesktop.portal.Settings";
  testing::SandboxProcess mock({python, "-m", "dbusmock", "--session", portal, path, settings},
                               bus.clientEnvironment(), bus.dir + "/portal.log");
  ASSERT_TRUE(eventually(
      [&] {
        return !bus.call(portal, path, "org.freedesktop.DBus.Mock.AddMethod",
                         {settings, "ReadOne", "ss", "v", "ret = dbus.UInt32(1, variant_level=1)"})
                    .empty();
      },
      10));
  Listening listening;
  auto environment = bus.clientEnvironment();
  environment.push_back("TAVRO_MUSIC_DIR=" + listening.music);
  // Without a GPU the host names no render device to the web process, and
  // the engine then leaves its pages light; a device looked for again lets
  // the test see the setting arrive.
  environment.push_back("WEBKIT_WEB_RENDER_DEVICE_FILE=");
  Player player(listening.home, environment);
  ASSERT_TRUE(player.ready());
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  EXPECT_TRUE(eventually([&] { return player.eval(dark) == Json(true); }, 10));

  ASSERT_FALSE(bus.call(portal, path, "org.freedesktop.DBus.Mock.EmitSignal",
                        {settings, "SettingChanged", "ssv",
                         "[<'org.freedesktop.appearance'>, <'color-scheme'>, <<uint32 2>>]"})
                   .empty());
  EXPECT_TRUE(eventually([&] { return player.eval(dark) == Json(false); }, 10));
  EXPECT_EQ(player.host.finish(), 0);
}

// The backend alone (in the host's runtime, with a token the test chooses):
// files only from inside the folder, whatever the path's spelling or a link
// says, and byte ranges as the audio element asks for them.
TEST(ExamplePlayerEndToEnd, TheBackendServesOnlyTheFolderAndInByteRanges) {
  namespace fs = std::filesystem;
  std::string root = testing::makeTemporaryDirectory("tavro-music-root");
  std::string music = root + "/music", beside = root + "/music-beside";
  fs::create_directories(music + "/sub");
  fs::create_directories(beside);
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7) % 251));
  auto write = [](const std::string& path, const std::string& content) { std::ofstream(path) << content; };
  write(music + "/a.mp3", bytes);
  write(music + "/sub/b.flac", "fLaC");
  write(music + "/notes.txt", "not audio");
  write(beside + "/secret.mp3", "outside");
  fs::create_symlink(beside + "/secret.mp3", music + "/out.mp3");
  fs::create_symlink(music + "/a.mp3", music + "/in.mp3");
  fs::create_directory_symlink(beside, music + "/away");

  const std::string token = "5f1d3c9a0b7e4d2c8a6f1e3b9d7c5a40";
  testing::BackendAlone alone({"TAVRO_BACKEND_TOKEN=" + token, "TAVRO_MUSIC_DIR=" + music});
  httplib::Client backend("127.0.0.1", 3213);
  backend.set_connection_timeout(1);
  backend.set_default_headers({{"X-Tavro-Token", token}});
  Json list;
  ASSERT_TRUE(eventually(
      [&] {
        if (!alone.up()) return false;
        auto response = backend.Get("/api/tracks");
        if (!response || response->status != 200) return false;
        list = Json::parse(response->body, nullptr, false);
        return true;
      },
      15))
      << "the backend did not start (is 127.0.0.1:3213 taken?)";

  ASSERT_EQ(list["source"], "folder");
  std::vector<std::string> keys;
  for (const auto& track : list["tracks"]) keys.push_back(track["key"]);
  // Untagged: by title, which is the file's name.
  EXPECT_EQ(keys, (std::vector<std::string>{"music:a.mp3", "music:sub/b.flac", "music:in.mp3"}));
  EXPECT_EQ(list["tracks"][0]["title"], "a");
  std::string url = list["tracks"][0]["url"];
  url = url.substr(0, url.find('?'));  // the token goes in the header here
  const std::string origin = "http://127.0.0.1:3213";
  ASSERT_EQ(url.rfind(origin, 0), 0u) << url;
  std::string media = url.substr(origin.size(), url.size() - origin.size() - std::string("a.mp3").size());

  struct Ranged {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const Ranged ranges[] = {
      {"bytes=100-199", 206, "bytes 100-199/4096", bytes.substr(100, 100)},
      {"bytes=4000-", 206, "bytes 4000-4095/4096", bytes.substr(4000)},
      {"bytes=-10", 206, "bytes 4086-4095/4096", bytes.substr(4086)},
      {"bytes=4090-9999", 206, "bytes 4090-4095/4096", bytes.substr(4090)},
      {"bytes=5000-", 416, "bytes */4096", ""},
      {"", 200, "", bytes},
  };
  for (const auto& ranged : ranges) {
    SCOPED_TRACE("Range: " + ranged.range);
    httplib::Headers headers;
    if (!ranged.range.empty()) headers.emplace("Range", ranged.range);
    auto response = backend.Get((media + "a.mp3").c_str(), headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, ranged.status);
    EXPECT_EQ(response->get_header_value("Content-Range"), ranged.contentRange);
    EXPECT_TRUE(response->body == ranged.body) << response->body.size() << " bytes";
    if (ranged.status != 416) {
      EXPECT_EQ(response->get_header_value("Content-Type"), "audio/mpeg");
    }
  }
  auto flac = backend.Get((media + "sub/b.flac").c_str());
  ASSERT_TRUE(flac);
  EXPECT_EQ(flac->status, 200);
  EXPECT_EQ(flac->get_header_value("Content-Type"), "audio/flac");

  const std::string refused[] = {
      media + "../music-beside/secret.mp3",
      media + "%2e%2e/music-beside/secret.mp3",
      media + "..%2fmusic-beside%2fsecret.mp3",
      media + "sub/%2E%2E/%2E%2E/music-beside/secret.mp3",
      media + "..%5cmusic-beside%5csecret.mp3",
      media + "/" + beside.substr(1) + "/secret.mp3",
      media + "%2F" + beside.substr(1) + "/secret.mp3",
      media + "out.mp3",            // a link leading out
      media + "away/secret.mp3",    // a folder link leading out
      media + "notes.txt",          // not audio
      media + "a.mp3%00.txt",
      media + "%zz.mp3",
      "/media/00000000000000000000000000000000/a.mp3",  // not this run's path
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto response = backend.Get(path.c_str());
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->status == 404 || response->status == 400) << response->status;
    EXPECT_NE(response->body, "outside");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavro
