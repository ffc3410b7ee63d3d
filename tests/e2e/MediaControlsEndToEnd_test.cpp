// The desktop's side of the app's window, with real desktop clients: the
// media player on the session bus (read and driven with gdbus), a
// notification daemon (dbusmock), the download folder, and files handed to
// the page. tavro-host --gui runs under Xvfb and a session bus of its own,
// with a PulseAudio server of the test's, and a small page of the test's
// that keeps a media session and a playback object as the example's does.
// Skipped where xvfb-run, dbus-run-session or gdbus is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::HostProcess;
using testing::SandboxProcess;
using testing::SoundServer;
using Json = nlohmann::json;

constexpr char kBusName[] = "org.mpris.MediaPlayer2.org.tavro.Player";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";
constexpr char kPython[] = "/usr/bin/python3";  // Debian's, where dbusmock is installed

// The page's track is unknown until it plays; then it keeps a media session
// as the example does (metadata with artwork, state, position on play, pause
// and seek) and a playback object with volume, shuffle and repeat.
const char kPage[] = R"PAGE(<!doctype html>
<meta charset="utf-8"><title>Controls</title>
<script>
const audio = new Audio('tone.wav');
let key = '', repeat = 'none', shuffle = false, volume = 0.8;
window.opened = [];
window.addEventListener('tavro-open', (event) => window.opened.push(event.detail.paths));
const changed = () => window.dispatchEvent(new Event('tavrum-playback-change'));
const position = () => navigator.mediaSession.setPositionState({duration: 30, playbackRate: 1, position: audio.currentTime});
function start() {
  key = 'test:tone';
  navigator.mediaSession.metadata = new MediaMetadata({title: 'Tone', artist: 'Sine', album: 'Tests',
      artwork: [{src: 'cover.png', sizes: '2x2', type: 'image/png'}]});
  audio.play();
}
window.tavrum = {playback: {
  play: start, pause() { audio.pause(); }, next() {}, previous() {},
  seek(seconds) { audio.currentTime = seconds; position(); },
  setVolume(v) { volume = v; changed(); }, setShuffle(on) { shuffle = on; changed(); },
  setRepeat(r) { repeat = r; changed(); },
  state() {
    return {title: key ? 'Tone' : '', artist: '', album: '', trackKey: key, playing: !audio.paused,
            position: audio.currentTime, duration: 30, volume, shuffle, repeat, artwork: null};
  },
}};
audio.addEventListener('playing', () => { navigator.mediaSession.playbackState = 'playing'; position(); changed(); });
audio.addEventListener('pause', () => { navigator.mediaSession.playbackState = 'paused'; position(); changed(); });
window.frameSaid = [];
window.addEventListener('message', (event) => window.frameSaid.push(event.data));
function frame(src) {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
function download(name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([name]));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}
</script>
<button onclick="start()" style="position: fixed; left: 0; top: 0; width: 300px; height: 200px">Play</button>
)PAGE";

// Thirty seconds of a quiet tone, 8 kHz mono.
std::string toneWave() {
  const std::uint32_t rate = 8000, samples = rate * 30;
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) {
    auto v = static_cast<std::int16_t>(1000 * std::sin(2 * M_PI * 440 * i / rate));
    data.push_back(char(v & 0xff));
    data.push_back(char((v >> 8) & 0xff));
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + std::uint32_t(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
         u32(rate * 2) + u16(2) + u16(16) + "data" + u32(std::uint32_t(data.size())) + data;
}

// A 1x1 PNG.
const unsigned char kCover[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
    0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string fileContents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string environmentOf(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0'))
    if (entry.rfind(name + "=", 0) == 0) return entry;
  return {};
}

#define REQUIRE_DESKTOP_TOOLS()                                                                      \
  if (!testing::onPath("xvfb-run") || !testing::onPath("dbus-run-session") || !testing::onPath("gdbus")) \
  GTEST_SKIP() << "xvfb-run, dbus-run-session or gdbus is not installed"

class MediaControlsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP_TOOLS();
    if (!sound.ok()) GTEST_SKIP() << "no PulseAudio server could be started here";
  }

  // Starts the host with `files` to open and waits until its page has run.
  void start(const std::vector<std::string>& files = {}) {
    root = testing::makeTemporaryDirectory("tavro-media-controls");
    std::filesystem::create_directories(root + "/resources/public");
    std::filesystem::create_directories(root + "/config");
    testing::writeFile(root + "/resources/public/index.html", kPage);
    testing::writeFile(root + "/resources/public/tone.wav", toneWave());
    testing::writeFile(root + "/resources/public/cover.png", std::string(std::begin(kCover), std::end(kCover)));
    testing::writeFile(root + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads() + "\"\n");
    auto environment = sound.clientEnvironment();
    environment.push_back("XDG_CACHE_HOME=" + root + "/cache");
    environment.push_back("XDG_CONFIG_HOME=" + root + "/config");
    std::vector<std::string> arguments{"--gui", "--resources", root + "/resources"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    host.emplace(root + "/home", arguments, environment, std::vector<std::string>{"xvfb-run", "-a", "dbus-run-session", "--"});
    std::optional<pid_t> pid;
    ASSERT_TRUE(eventually([&] {
      for (pid_t p : testing::descendantsOf(host->pid()))
        if (testing::commandName(p) == "tavro-host") pid = p;
      return pid && !environmentOf(*pid, "DBUS_SESSION_BUS_ADDRESS").empty();
    }, 20));
    hostPid = *pid;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
      if (auto entry = environmentOf(hostPid, name); !entry.empty()) session.push_back(entry);
    ASSERT_TRUE(eventually([&] { return eval("document.readyState === 'complete' && !!window.tavrum") == Json(true); }, 30));
  }

  std::string downloads() const { return root + "/downloads"; }
  std::optional<Json> eval(const std::string& script) { return testing::pageEval(*host, script); }

  // gdbus's answer, or nothing when the call failed.
  std::optional<std::string> gdbus(std::vector<std::string> arguments) {
    std::vector<std::string> command{"gdbus", "call", "--session"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    if (testing::runToEnd(command, session, &output) != 0) return std::nullopt;
    return output;
  }
  std::optional<std::string> call(const std::string& method, std::vector<std::string> arguments = {}) {
    std::vector<std::string> command{"-d", kBusName, "-o", kObjectPath, "-m", method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return gdbus(command);
  }
  std::string property(const std::string& interface, const std::string& name) {
    return call("org.freedesktop.DBus.Properties.Get", {interface, name}).value_or("");
  }
  bool set(const std::string& name, const std::string& value) {
    return call("org.freedesktop.DBus.Properties.Set", {kPlayer, name, value}).has_value();
  }
  // A number property's value ("(<int64 4100000>,)", "(<0.5>,)").
  double number(const std::string& name) {
    std::smatch match;
    std::string text = property(kPlayer, name);
    static const std::regex kNumber(R"(<(?:int64 )?(-?[0-9.e+-]+)>)");
    return std::regex_search(text, match, kNumber) ? std::stod(match[1].str()) : NAN;
  }
  // A notification daemon on the test's bus that logs each Notify to `log`,
  // once it answers; nothing if it never does.
  std::unique_ptr<SandboxProcess> startNotificationDaemon(const std::string& log) {
    auto daemon = std::make_unique<SandboxProcess>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--session", "--template", "notification_daemon", "-l", log},
        session, root + "/dbusmock.out");
    bool answers = eventually([&] {
      return gdbus({"-d", "org.freedesktop.Notifications", "-o", "/org/freedesktop/Notifications", "-m",
                    "org.freedesktop.Notifications.GetServerInformation"}).has_value();
    }, 15);
    return answers ? std::move(daemon) : nullptr;
  }
  // The bus names of media players.
  std::vector<std::string> players() {
    auto names = gdbus({"-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"});
    std::vector<std::string> found;
    static const std::regex kPlayerName(R"('(org\.mpris\.MediaPlayer2\.[^']*)')");
    std::string text = names.value_or("");
    for (std::sregex_iterator it(text.begin(), text.end(), kPlayerName), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  }
  double pagePosition() { return eval("tavrum.playback.state().position").value_or(Json(NAN)).get<double>(); }
  void playFromTheBus() {
    ASSERT_TRUE(call(std::string(kPlayer) + ".Play"));
    ASSERT_TRUE(eventually([&] { return property(kPlayer, "PlaybackStatus") == "(<'Playing'>,)\n"; }, 15));
  }
  std::string trackId() {
    std::smatch match;
    std::string text = property(kPlayer, "Metadata");
    static const std::regex kTrack(R"('mpris:trackid': <objectpath '([^']*)'>)");
    return std::regex_search(text, match, kTrack) ? match[1].str() : "";
  }

  SoundServer sound;
  std::string root;
  std::optional<HostProcess> host;
  pid_t hostPid = -1;
  std::vector<std::string> session;
};

// Media keys work from the start: the player is there before anything plays,
// stopped, saying whose it is, and Play starts the page.
TEST_F(MediaControlsEndToEnd, ThePlayerIsOnTheBusBeforeAnyPlayAndStartsThePage) {
  start();
  ASSERT_TRUE(eventually([&] { return players() == std::vector<std::string>{kBusName}; }, 10));
  EXPECT_EQ(property("org.mpris.MediaPlayer2", "Identity"), "(<'Tavro'>,)\n");
  EXPECT_EQ(property("org.mpris.MediaPlayer2", "DesktopEntry"), "(<'org.tavro.Player'>,)\n");
  EXPECT_EQ(property("org.mpris.MediaPlayer2", "CanRaise"), "(<true>,)\n");
  EXPECT_EQ(property("org.mpris.MediaPlayer2", "SupportedUriSchemes"), "(<['file']>,)\n");
  EXPECT_EQ(property(kPlayer, "PlaybackStatus"), "(<'Stopped'>,)\n");
  EXPECT_EQ(eval("audio.paused"), Json(true));
  playFromTheBus();
  EXPECT_EQ(eval("audio.paused"), Json(false));
  EXPECT_EQ(trackId(), "/org/tavro/Player/track/test_3Atone");
}

// A playback a click started (the one the engine's own media session would
// announce) leaves one player for the app, showing the page's track with a
// readable copy of its cover in the cache.
TEST_F(MediaControlsEndToEnd, AClickStartedPlayShowsTheTrackAndItsCoverOnTheOnePlayer) {
  if (!testing::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  start();
  ASSERT_EQ(testing::runToEnd({"xdotool", "mousemove", "50", "50", "click", "1"}, session), 0);
  ASSERT_TRUE(eventually([&] { return property(kPlayer, "PlaybackStatus") == "(<'Playing'>,)\n"; }, 15));
  std::string metadata;
  std::smatch art;
  static const std::regex kArtUrl(R"('mpris:artUrl': <'file://([^']*)'>)");
  ASSERT_TRUE(eventually([&] { return std::regex_search(metadata = property(kPlayer, "Metadata"), art, kArtUrl); }, 15))
      << metadata;
  EXPECT_THAT(metadata, HasSubstr("'xesam:title': <'Tone'>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:artist': <['Sine']>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:album': <'Tests'>"));
  EXPECT_THAT(metadata, HasSubstr("'mpris:length': <int64 30000000>"));
  std::string artPath = art[1].str();
  EXPECT_EQ(artPath.rfind(root + "/cache/org.tavro.Player/artwork/", 0), 0u) << artPath;
  EXPECT_EQ(fileContents(artPath), std::string(std::begin(kCover), std::end(kCover)));
  // A moment for a second player to appear, were there one: the page's
  // position has moved on by then.
  ASSERT_TRUE(eventually([&] { return pagePosition() > 1; }, 15));
  EXPECT_EQ(players(), std::vector<std::string>{kBusName});
}

// Seeking from the bus moves the page, and the bus's position follows it;
// volume, shuffle and repeat go both ways.
TEST_F(MediaControlsEndToEnd, PositionVolumeShuffleAndRepeatFromTheBusReachThePageAndBack) {
  start();
  std::string signals = root + "/signals.log";
  SandboxProcess monitor({"gdbus", "monitor", "--session", "-d", kBusName}, session, signals);
  ASSERT_TRUE(eventually([&] { return !testing::readLines(signals).empty(); }, 10)) << "the monitor is listening";
  playFromTheBus();
  ASSERT_TRUE(eventually([&] { return number("Position") > 0; }, 10));
  ASSERT_TRUE(call(std::string(kPlayer) + ".SetPosition", {trackId(), "20000000"}));
  EXPECT_TRUE(eventually([&] { return pagePosition() >= 20 && pagePosition() < 25; }, 10)) << pagePosition();
  EXPECT_TRUE(eventually([&] { double p = number("Position"); return p >= 20e6 && p < 25e6; }, 10));
  // The jump is announced; a clock that only runs on is not.
  auto seeked = [&] {
    auto lines = testing::readLines(signals);
    return std::ranges::count_if(lines, [](const std::string& l) { return l.find(".Player.Seeked (") != std::string::npos; });
  };
  EXPECT_TRUE(eventually([&] { return seeked() == 1; }, 10)) << seeked();
  // Another track's id is a request too late: nothing moves.
  ASSERT_TRUE(call(std::string(kPlayer) + ".SetPosition", {"/org/tavro/Player/track/other", "2000000"}));
  auto seek = call(std::string(kPlayer) + ".Seek", {"--", "-10000000"});
  ASSERT_TRUE(seek);
  EXPECT_EQ(*seek, "()\n");
  EXPECT_TRUE(eventually([&] { return pagePosition() >= 10 && pagePosition() < 15; }, 10)) << pagePosition();
  EXPECT_TRUE(eventually([&] { return seeked() == 2; }, 10)) << seeked();

  EXPECT_NEAR(number("Volume"), 0.8, 1e-9);
  ASSERT_TRUE(set("Volume", "<0.3>"));
  EXPECT_TRUE(eventually([&] { return eval("tavrum.playback.state().volume") == Json(0.3); }, 10));
  ASSERT_EQ(eval("(tavrum.playback.setVolume(0.6), true)"), Json(true));
  EXPECT_TRUE(eventually([&] { return std::abs(number("Volume") - 0.6) < 1e-9; }, 10));
  ASSERT_TRUE(set("Shuffle", "<true>"));
  ASSERT_TRUE(set("LoopStatus", "<'Track'>"));
  EXPECT_TRUE(eventually([&] { return eval("[shuffle, repeat]") == Json({true, "one"}); }, 10));
  EXPECT_TRUE(eventually([&] { return property(kPlayer, "LoopStatus") == "(<'Track'>,)\n"; }, 10));
  EXPECT_FALSE(set("LoopStatus", "<'Sometimes'>"));
  EXPECT_THAT(testing::readLines(signals), Contains(HasSubstr("'Volume': <0.29999999999999999>")))
      << "a change is announced";
}

// Raise brings back a window that is not on show; Quit ends the host as
// closing the window does.
TEST_F(MediaControlsEndToEnd, RaisePresentsTheWindowAndQuitEndsTheHost) {
  if (!testing::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  start();
  auto visible = [&] {
    std::string out;
    testing::runToEnd({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(hostPid)}, session, &out);
    return out;
  };
  std::string windows = visible();
  ASSERT_FALSE(windows.empty());
  std::string window = windows.substr(0, windows.find('\n'));
  ASSERT_EQ(testing::runToEnd({"xdotool", "windowunmap", "--sync", window}, session), 0);
  ASSERT_TRUE(eventually([&] { return visible().empty(); }, 10));
  ASSERT_TRUE(call("org.mpris.MediaPlayer2.Raise"));
  EXPECT_TRUE(eventually([&] { return !visible().empty(); }, 10));
  ASSERT_TRUE(call("org.mpris.MediaPlayer2.Quit"));
  EXPECT_EQ(host->waitForExit(15), 0);
}

// The app's origin may notify without asking, and the daemon hears it under
// the app's name with its desktop entry (which names the icon).
TEST_F(MediaControlsEndToEnd, ANotificationFromThePageReachesTheDaemon) {
  if (::access(kPython, X_OK) != 0 || testing::runToEnd({kPython, "-c", "import dbusmock"}, {}) != 0)
    GTEST_SKIP() << "python3-dbusmock is not installed";
  start();
  std::string log = root + "/notifications.log";
  auto daemon = startNotificationDaemon(log);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(eval("Notification.permission"), Json("granted"));
  ASSERT_EQ(eval("(new Notification('Tone', {body: 'Sine — Tests'}), true)"), Json(true));
  std::vector<std::string> lines;
  ASSERT_TRUE(eventually([&] {
    lines = testing::readLines(log);
    return std::ranges::any_of(lines, [](const std::string& l) { return l.find(" Notify ") != std::string::npos; });
  }, 15));
  EXPECT_THAT(lines, Contains(HasSubstr(R"(Notify "Tavro" 0 "" "Tone" "Sine — Tests")")));
  EXPECT_THAT(lines, Contains(HasSubstr(R"("desktop-entry": "org.tavro.Player")")));
}

// Another site in a frame of the app's page: it asks to notify and starts a
// download of its own (an attachment it serves to a frame of its own).
struct AnotherSite {
  AnotherSite() {
    server.Get("/frame.html", [this](const httplib::Request&, httplib::Response& response) {
      seen("/frame.html");
      response.set_content(
          "<!doctype html><script>Notification.requestPermission().then((p) => {"
          " try { new Notification('From the frame'); } catch (e) {}"
          " parent.postMessage(p, '*'); });</script><iframe src='/file.txt'></iframe>",
          "text/html");
    });
    server.Get("/file.txt", [this](const httplib::Request&, httplib::Response& response) {
      seen("/file.txt");
      response.set_header("Content-Disposition", "attachment; filename=\"planted.txt\"");
      response.set_content("planted", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~AnotherSite() {
    server.stop();
    thread.join();
  }
  void seen(const std::string& path) {
    std::lock_guard lock(mutex);
    paths.push_back(path);
  }
  bool asked(const std::string& path) {
    std::lock_guard lock(mutex);
    return std::ranges::count(paths, path) > 0;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  httplib::Server server;
  int port = -1;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> paths;
};

TEST_F(MediaControlsEndToEnd, AFrameOfAnotherSiteMayNeitherNotifyNorDownload) {
  if (::access(kPython, X_OK) != 0 || testing::runToEnd({kPython, "-c", "import dbusmock"}, {}) != 0)
    GTEST_SKIP() << "python3-dbusmock is not installed";
  AnotherSite site;
  ASSERT_GT(site.port, 0);
  start();
  std::string log = root + "/notifications.log";
  auto daemon = startNotificationDaemon(log);
  ASSERT_TRUE(daemon);
  ASSERT_EQ(eval("(frame('" + site.origin() + "/frame.html'), true)"), Json(true));
  EXPECT_TRUE(eventually([&] { return eval("frameSaid") == Json::array({"denied"}); }, 15))
      << eval("frameSaid").value_or(Json()).dump();
  ASSERT_TRUE(eventually([&] { return site.asked("/file.txt"); }, 15));

  // The app's own notification and download come after the frame's, and are
  // all there is.
  ASSERT_EQ(eval("(new Notification('Tone'), download('mine.txt'), true)"), Json(true));
  ASSERT_TRUE(eventually([&] { return fileContents(downloads() + "/mine.txt") == "mine.txt"; }, 15));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(downloads())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ElementsAre("mine.txt"));
  ASSERT_TRUE(eventually([&] {
    auto lines = testing::readLines(log);
    return std::ranges::any_of(lines, [](const std::string& l) { return l.find(R"("Tone")") != std::string::npos; });
  }, 15));
  for (const auto& line : testing::readLines(log)) EXPECT_THAT(line, Not(HasSubstr("From the frame")));
}

// Downloads land in the XDG download folder under a plain name, the second
// under a new one; each is logged once.
TEST_F(MediaControlsEndToEnd, DownloadsLandInTheDownloadFolderNeverOverwriting) {
  start();
  ASSERT_EQ(eval("(download('../.notes.txt'), true)"), Json(true));
  ASSERT_TRUE(eventually([&] { return fileContents(downloads() + "/notes.txt") == "../.notes.txt"; }, 15));
  ASSERT_EQ(eval("(download('../.notes.txt'), true)"), Json(true));
  ASSERT_TRUE(eventually([&] { return fileContents(downloads() + "/notes (1).txt") == "../.notes.txt"; }, 15));
  auto log = testing::readLines(host->standardErrorPath());
  EXPECT_EQ(testing::countWithPrefix(log, "Tavro: platform: downloaded notes.txt"), 1u);
  EXPECT_EQ(testing::countWithPrefix(log, "Tavro: platform: downloaded notes (1).txt"), 1u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(downloads())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("notes (1).txt", "notes.txt"));
}

// Files on the command line reach the page once it has loaded; a later
// launch with a file hands it to this one and ends.
TEST_F(MediaControlsEndToEnd, FilesFromTheCommandLineAndALaterLaunchReachThePage) {
  auto files = testing::makeTemporaryDirectory("tavro-open");
  testing::writeFile(files + "/first song.wav", toneWave());
  testing::writeFile(files + "/second.wav", toneWave());
  start({files + "/first song.wav", files + "/missing.wav"});
  ASSERT_TRUE(eventually([&] { return eval("opened") == Json::array({Json::array({files + "/first song.wav"})}); }, 15))
      << eval("opened").value_or(Json()).dump();

  std::string output;
  auto later = session;
  later.push_back("XDG_CONFIG_HOME=" + root + "/config-later");
  EXPECT_EQ(testing::runToEnd({TAVRO_HOST_BINARY, "--gui", "--home", root + "/home-later", "file://" + files + "/second.wav"},
                              later, &output),
            0)
      << output;
  EXPECT_THAT(output, HasSubstr("tavro-host: already running; the files are handed to it"));
  EXPECT_TRUE(eventually([&] {
    return eval("opened") == Json::array({Json::array({files + "/first song.wav"}), Json::array({files + "/second.wav"})});
  }, 15)) << eval("opened").value_or(Json()).dump();
  EXPECT_THAT(testing::readLines(host->standardErrorPath()), Contains("tavro-host: not a file, not opened: " + files + "/missing.wav"));

  // The media controls' OpenUri goes the same way; what is no file is never
  // handed on, whoever asks.
  ASSERT_TRUE(call(std::string(kPlayer) + ".OpenUri", {"file://" + files + "/missing.wav"}));
  ASSERT_TRUE(call(std::string(kPlayer) + ".OpenUri", {"file://" + files + "/first%20song.wav"}));
  EXPECT_FALSE(call(std::string(kPlayer) + ".OpenUri", {"https://example.org/a.mp3"}));
  EXPECT_TRUE(eventually([&] { return eval("opened.length") == Json(3); }, 15));
  EXPECT_EQ(eval("opened[2]"), Json::array({files + "/first song.wav"}));
}

}  // namespace
}  // namespace tavro
