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
           eventually([&] { return eval("document.querySelectorAll('#tracks li').length > 0") == Json(true); }, 20);
  }
  bool playing() { return state().value("playing", false); }

  std::string home;
  std::size_t keepersBefore;
  HostProcess host;
};

// Whether the engine's website data on disk holds the page's copy of the
// snapshot taken at `at` (ms since 1970). The engine keeps local-storage
// values as UTF-16 in SQLite files (the database and its write-ahead log),
// which a committed value is in, whole, on one page.
bool pageCopyOnDisk(const std::string& home, long long at) {
  std::string text = "{\"at\":" + std::to_string(at) + ",", needle;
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

    // The list shows the tags, in the folder's order, the file name for a file without any.
    auto shown = player.eval(
        "[...document.querySelectorAll('#tracks li')].map((li) => [li.querySelector('b').textContent, "
        "li.querySelector('small').textContent])");
    ASSERT_TRUE(shown);
    Json expected = Json::array();
    for (const auto& m : made) {
      std::string detail = m.artist.empty() ? " " : m.artist + " · " + m.album;
      expected.push_back({m.title, detail});
    }
    EXPECT_EQ(*shown, expected);
    EXPECT_EQ(player.state()["title"], "First Light");

    ASSERT_EQ(player.eval("(window.tavrum.playback.play(), true)"), Json(true));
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
    EXPECT_TRUE(eventually(
        [&] { return bus.playerProperty(mpris, "Metadata").find("<'Second Wind'>") != std::string::npos; }, 5));

    // The headphones are pulled: the host's pause call pauses the page.
    ASSERT_TRUE(sound.unloadModule(sound.headphonesModule()));
    EXPECT_TRUE(eventually([&] { return !player.playing(); }, 10));
    EXPECT_THAT(testing::logMessagesIn(home, "tavro-playback.log"),
                Contains("route change: oldDeviceUnavailable -> pause"));
    auto received = player.eval("window.__tavroReceived");
    ASSERT_TRUE(received);
    EXPECT_THAT(*received, Contains(Json{{"kind", "pause"}}));

    // Left part-way through the second track.
    ASSERT_EQ(player.eval("(document.getElementById('audio').currentTime = 12.5, true)"), Json(true));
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
           state.value("position", 0.0) >= 12.5 && state.value("position", 0.0) < 13.5 &&
           player.eval("document.getElementById('audio').readyState >= 1") == Json(true);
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
