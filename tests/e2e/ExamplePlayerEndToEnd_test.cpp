// The bundled player in a real browser: tavro-host --gui under Xvfb, with a
// sound server (a PulseAudio null sink) and a session bus of the test's own,
// and a music folder of tagged tracks made for the test. Skipped where
// xvfb-run, pulseaudio, dbus-daemon, gdbus or gst-launch-1.0 is missing.
// TAVRO_TEST_RUNS_HOST: needs the tavro-host binary.
// TAVRO_TEST_USES_PORT_3213: the host's backend listens on the fixed port.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace tavro {
namespace {

using ::testing::Contains;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;

// Starts a program in its own process group; stopped by its id.
class Child {
 public:
  explicit Child(std::vector<std::string> args, const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its standard output, or nothing on failure.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

std::string readFile(const std::string& path) {
  auto lines = testing::readLines(path);
  return lines.empty() ? "" : lines[0];
}

// A sound server with one null sink and a session bus, both private to the
// test; every host started here plays into the one and registers on the other.
struct Desk {
  Desk() : runtime(testing::makeTemporaryDirectory("tavro-runtime")) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string socket = runtime + "/pulse/native";
    pulse = std::make_unique<Child>(std::vector<std::string>{
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
        "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        "-L", "module-null-sink sink_name=speakers", "-L", "module-always-sink"});
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::string busAddress = runtime + "/bus-address";
    bus = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + runtime + "/session-bus"},
        busAddress);
    ready = pulse->started() && bus->started() &&
            eventually([] { return run("pactl info").has_value(); }, 10) &&
            eventually([&] { return !readFile(busAddress).empty(); }, 10);
    if (!ready) return;
    address = readFile(busAddress);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~Desk() {
    bus.reset();
    pulse.reset();
    std::filesystem::remove_all(runtime);
  }

  // Streams playing into the sound server now.
  std::size_t playingStreams() {
    auto out = run("pactl list short sink-inputs");
    return out ? static_cast<std::size_t>(std::count(out->begin(), out->end(), '\n')) : 0;
  }

  // A method call on the test's bus through gdbus, its answer in GVariant's text form.
  std::string call(const std::string& name, const std::string& path, const std::string& method,
                   const std::string& arguments = "") {
    auto out = run("gdbus call --session --timeout 5 --dest '" + name + "' --object-path '" + path + "' --method '" +
                   method + "' " + arguments);
    if (!out) return "";
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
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
                "org.mpris.MediaPlayer2.Player " + property);
  }

  bool playerCall(const std::string& player, const std::string& method) {
    return run("gdbus call --session --timeout 5 --dest '" + player +
               "' --object-path /org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player." + method)
        .has_value();
  }

  std::string runtime, address;
  std::unique_ptr<Child> pulse, bus;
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
  const char* encoders[] = {"vorbisenc ! oggmux", "lamemp3enc ! id3v2mux", "flacenc", "wavenc"};
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::string tags = made[i].artist.empty()
                           ? ""
                           : "taginject 'tags=\"title=\\\"" + made[i].title + "\\\",artist=\\\"" + made[i].artist +
                                 "\\\",album=\\\"" + made[i].album + "\\\"\"' ! ";
    std::string command = "gst-launch-1.0 -q audiotestsrc wave=sine freq=" + std::to_string(330 + 110 * i) +
                          " samplesperbuffer=4410 num-buffers=300 ! audioconvert ! " + tags + encoders[i] +
                          " ! filesink location='" + folder + "/" + made[i].file + "'";
    if (!run(command)) ADD_FAILURE() << "could not make " << made[i].file;
  }
  return folder;
}

// The host on a display of its own, on the test's sound server and bus.
struct Player {
  Player(const std::string& home, const std::string& music)
      : home(home),
        keepersBefore(testing::countWithPrefix(testing::logMessagesIn(home, "tavro-playback.log"), "keeper installed")),
        host(home, {"--gui"}, {"TAVRO_MUSIC_DIR=" + music}, {"xvfb-run", "-a"}) {}

  std::optional<Json> eval(const std::string& script) {
    auto answer = host.command("web eval " + script, 20);
    if (!answer.ok || answer.output.size() != 1) return std::nullopt;
    if (answer.output[0] == "undefined") return Json();
    return Json::parse(answer.output[0], nullptr, false);
  }
  Json state() { return eval("window.tavrum.playback.state()").value_or(Json()); }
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

#define REQUIRE_TOOLS()                                                                           \
  for (const char* tool : {"xvfb-run", "pulseaudio", "pactl", "dbus-daemon", "gdbus", "gst-launch-1.0"})   \
    if (!testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";

// One music folder, one sound server and one bus, two runs of the host: the
// first plays, answers the desktop's media controls and the host's pause; the
// second comes back where the first was left.
TEST(ExamplePlayerEndToEnd, PlaysTheFolderAnswersTheDesktopAndComesBackAfterARestart) {
  REQUIRE_TOOLS();
  Desk desk;
  ASSERT_TRUE(desk.ready) << "no sound server or session bus";
  std::vector<Made> made;
  std::string music = makeMusicFolder(made);
  std::string home = testing::makeTemporaryDirectory("tavro-player");
  auto stored = [](Player& player) { return player.defaults("tavro.native.playback.snapshot.v1").value_or(Json()); };
  {
    Player player(home, music);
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
    EXPECT_GE(desk.playingStreams(), 1u);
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
          auto players = desk.mediaPlayers();
          if (players.empty()) return false;
          mpris = players[0];
          return desk.playerProperty(mpris, "PlaybackStatus") == "(<'Playing'>,)";
        },
        10))
        << "no media player on the session bus, or not Playing";
    auto metadata = desk.playerProperty(mpris, "Metadata");
    EXPECT_NE(metadata.find("'xesam:title': <'First Light'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:artist': <['Ada Tone']>"), std::string::npos) << metadata;

    ASSERT_TRUE(desk.playerCall(mpris, "Pause"));
    EXPECT_TRUE(eventually([&] { return !player.playing(); }, 5));
    EXPECT_TRUE(eventually([&] { return desk.playerProperty(mpris, "PlaybackStatus") == "(<'Paused'>,)"; }, 5));
    EXPECT_TRUE(eventually([&] { return stored(player)["playing"] == false; }, 5));
    ASSERT_TRUE(desk.playerCall(mpris, "PlayPause"));
    EXPECT_TRUE(eventually([&] { return player.playing(); }, 5));
    ASSERT_TRUE(desk.playerCall(mpris, "Next"));
    EXPECT_TRUE(eventually(
        [&] {
          auto state = player.state();
          return state["title"] == "Second Wind" && state["playing"] == true && state.value("position", 0.0) > 0.5;
        },
        10))
        << player.state();
    EXPECT_TRUE(eventually(
        [&] { return desk.playerProperty(mpris, "Metadata").find("<'Second Wind'>") != std::string::npos; }, 5));

    // The headphones go: the host's pause call pauses the page.
    EXPECT_TRUE(player.host.command("audio route-change 2").ok);
    EXPECT_TRUE(eventually([&] { return !player.playing(); }, 5));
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
    // snapshot over, so it resumes from the page's own copy, which the engine
    // writes out a moment after the page stores it; nobody quits faster.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(player.host.finish(), 0);
  }

  // The new run shows that track at that position, paused and ready; so does
  // a reload without the page's own copy, from what the host injects.
  Player player(home, music);
  ASSERT_TRUE(player.ready());
  auto comesBack = [&] {
    auto state = player.state();
    return state["title"] == "Second Wind" && state["artist"] == "Bea Hertz" && state["playing"] == false &&
           state.value("position", 0.0) >= 12.5 && state.value("position", 0.0) < 13.5 &&
           player.eval("document.getElementById('audio').readyState >= 1") == Json(true);
  };
  EXPECT_TRUE(eventually(comesBack, 10)) << player.state();
  EXPECT_EQ(player.eval("document.getElementById('title').textContent"), Json("Second Wind"));

  ASSERT_EQ(player.eval("(localStorage.clear(), location.reload(), true)"), Json(true));
  ASSERT_TRUE(eventually(
      [&] { return player.eval("window.__TAVRO_NATIVE_SNAPSHOT.trackKey") == Json("music:Album/02 second.mp3"); },
      20));
  EXPECT_TRUE(eventually(comesBack, 10)) << player.state();
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.host.finish(), 0);
}

// The backend alone (a headless host): files only from inside the folder,
// whatever the path's spelling or a link says, and byte ranges as the audio
// element asks for them.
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

  std::string home = testing::makeTemporaryDirectory("tavro-backend");
  HostProcess host(home, {"--headless"}, {"TAVRO_MUSIC_DIR=" + music});
  httplib::Client backend("127.0.0.1", 3213);
  backend.set_connection_timeout(1);
  Json list;
  ASSERT_TRUE(eventually(
      [&] {
        if (testing::readLines(home + "/Documents/tavro-backend.log").empty()) return false;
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
  EXPECT_EQ(keys, (std::vector<std::string>{"music:a.mp3", "music:in.mp3", "music:sub/b.flac"}));
  EXPECT_EQ(list["tracks"][0]["title"], "a");
  std::string url = list["tracks"][0]["url"];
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
  EXPECT_EQ(host.finish(), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavro
