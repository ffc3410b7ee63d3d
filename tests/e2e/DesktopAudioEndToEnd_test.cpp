// The desktop's sound server and power manager behind the real page:
// tavro-host --gui under Xvfb (and a session bus of its own) with a small
// page of the test's own that plays a tone and posts snapshots, a PulseAudio
// server and logind on a private system bus started by each test. Skipped
// where xvfb-run or dbus-run-session is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tests/support/HangingUpSocket.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/LogindMock.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::eventually;
using testing::HangingUpSocket;
using testing::HostProcess;
using testing::Inhibitor;
using testing::LogindMock;
using testing::SoundServer;
using Json = nlohmann::json;

// Compared as a whole entry, reason text included. The tests match the full list against one such
// entry, so a second lock or another mode fails them too.
const Inhibitor kHeld{"sleep:idle", "Tavro", "Keeping the music playing in the background", "block"};
const char kPlaybackLog[] = "tavro-playback.log";
// Ends in a space, because the error text follows on the same line. Alone it counts set-up
// failures of any cause; with an error text appended it counts that cause only.
const char kSetUpFailed[] = "Tavro: 配置 AVAudioSession 失败 ";

// No backend: the launcher's failure is logged and the launch goes on.
const char kPage[] = R"(<!doctype html>
<meta charset="utf-8"><title>Tone</title>
<script>
window.__pauseCalls = 0;
let audio = null;
function post(playing) {
  window.webkit.messageHandlers.tavroPlayback.postMessage(
      {trackKey: 'test:tone', view: 'player', title: 'Tone', artist: '', position: 0, playing, at: Date.now()});
}
function play() {
  try {
    audio = new AudioContext();
    const tone = audio.createOscillator(), gain = audio.createGain();
    gain.gain.value = 0.05;
    tone.connect(gain).connect(audio.destination);
    tone.start();
  } catch (e) {}
  post(true);
}
window.tavrum = {playback: {pause() {
  window.__pauseCalls++;
  if (audio) audio.suspend();
  post(false);
}}};
</script>
<p>Tone</p>
)";

std::string testResources() {
  auto dir = testing::makeTemporaryDirectory("tavro-tone");
  std::filesystem::create_directories(dir + "/public");
  testing::writeFile(dir + "/public/index.html", kPage);
  return dir;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in: here
// that must be the test or SetUp itself, and it must return void.
#define REQUIRE_DESKTOP_TOOLS()                                                                  \
  if (!testing::onPath("xvfb-run") || !testing::onPath("dbus-run-session"))                     \
  GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed"

// The tavro-host process itself (the launchers run it in their group).
std::optional<pid_t> hostPid(pid_t group) {
  // Both name and group have to match: the group also holds the launchers, and a tavro-host of
  // another run has another group.
  for (pid_t pid : testing::allProcesses())
    if (testing::commandName(pid) == "tavro-host" && testing::processGroupOf(pid) == group) return pid;
  return std::nullopt;
}

// User and system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  // The second field of stat is the command name in parentheses, which may itself hold spaces or
  // parentheses. Cutting after the last ')' and the space behind it leaves a text that starts at
  // field 3. The process must still exist.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // i is the field's number in stat: 14 is user time and 15 system time, both in clock ticks. With
  // 100 ticks a second, 30 user and 20 system ticks give 0.5.
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ToneDesktop {
  ToneDesktop(const std::vector<std::string>& environment)
      : home(testing::makeTemporaryDirectory("tavro-desktop-audio")),
        host(home, {"--gui", "--resources", testResources()}, environment,
             {"xvfb-run", "-a", "dbus-run-session", "--"}) {}

  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  // Records the failure with the console's own error, then returns the outcome, so that a caller
  // can wrap it in ASSERT_TRUE and stop the test there.
  bool ok(const std::string& command) {
    auto answer = host.command(command);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
    return answer.ok;
  }
  std::vector<std::string> playbackLog() { return testing::logMessagesIn(home, kPlaybackLog); }
  // Waits up to 15 seconds for a line equal to this one in the playback log. Lines on standard
  // error are not looked at; systemLines counts those.
  bool logged(const std::string& line) {
    return eventually([&] { return std::ranges::count(playbackLog(), line) > 0; }, 15);
  }
  std::vector<std::string> systemLog() { return testing::readLines(host.standardErrorPath()); }
  // Counts once, without waiting. Where the line may still be on its way, the call belongs inside
  // eventually.
  std::size_t systemLines(const std::string& prefix) { return testing::countWithPrefix(systemLog(), prefix); }

  // The keeper is on the page's web view and the page has run.
  void waitUntilReady() {
    ASSERT_TRUE(eventually([&] { return testing::countWithPrefix(playbackLog(), "keeper installed") == 1; }, 30));
    // The page's script sets window.tavrum in its last statement, so once it is there play() and
    // __pauseCalls are defined as well.
    ASSERT_TRUE(eventually([&] { return eval("document.readyState === 'complete' && !!window.tavrum") == Json(true); }, 20));
  }
  // The page plays, and says so.
  void play() {
    // play() returns nothing, so the comma expression supplies a value that shows the call came
    // through without throwing.
    ASSERT_EQ(eval("(play(), true)"), Json(true));
    // The snapshot travels from the page to the host on its own time. Going on before it is stored
    // could send the app to the background while the host does not yet know that anything plays.
    ASSERT_TRUE(eventually([&] { return host.command("defaults get tavro.native.playback.lastPlaying.v1").output !=
                                        std::vector<std::string>{"nil"}; },
                           10));
  }
  // No answer becomes a JSON null, which equals no number, so a wait for a count simply polls
  // again.
  Json pauseCalls() { return eval("window.__pauseCalls").value_or(Json()); }

  // Must stay before host: members are initialised in the order of declaration, and host is built
  // from this path.
  std::string home;
  HostProcess host;
};

class DesktopAudioEndToEnd : public ::testing::Test {
 protected:
  // A skip or a fatal failure in here, also one inside waitUntilReady, keeps the test's body from
  // running, so the tests may use desktop without checking it.
  void SetUp() override {
    REQUIRE_DESKTOP_TOOLS();
    if (!sound.ok()) GTEST_SKIP() << "no PulseAudio server could be started here";
    if (!logind.ok()) GTEST_SKIP() << "no private system bus with logind could be started here";
    auto environment = sound.clientEnvironment();
    // The host needs both sets of variables: one leads it to the test's sound server, the other to
    // the private system bus.
    for (const auto& e : logind.clientEnvironment()) environment.push_back(e);
    desktop.emplace(environment);
    desktop->waitUntilReady();
  }
  // Declared before desktop, so destroyed after it: the host is gone before the servers it talks
  // to. The optional delays the host's start until both servers are known to run.
  SoundServer sound;
  LogindMock logind;
  std::optional<ToneDesktop> desktop;
};

// The session is set up at launch against the real server: no failure line.
TEST_F(DesktopAudioEndToEnd, ABackgroundTaskHoldsSleepOffUntilTheForegroundOrItsExpiry) {
  EXPECT_EQ(desktop->systemLines(kSetUpFailed), 0u);
  desktop->play();
  // Playing in the foreground takes no lock; only the background task below does.
  EXPECT_THAT(logind.inhibitors(), IsEmpty());
  ASSERT_TRUE(desktop->ok("lifecycle background"));
  EXPECT_TRUE(desktop->logged("background task began (sceneDidEnterBackground), id=1"));
  EXPECT_TRUE(eventually([&] { return logind.inhibitors() == std::vector{kHeld}; }, 10));
  ASSERT_TRUE(desktop->ok("lifecycle foreground"));
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().empty(); }, 10));

  // A second round, since the first task ended by returning to the foreground and this one has to
  // end by expiry.
  ASSERT_TRUE(desktop->ok("lifecycle background"));
  EXPECT_TRUE(eventually([&] { return logind.inhibitors() == std::vector{kHeld}; }, 10));
  ASSERT_TRUE(desktop->ok("task expire"));
  EXPECT_TRUE(desktop->logged("background task expired (sceneDidEnterBackground)"));
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().empty(); }, 10));
  EXPECT_EQ(desktop->systemLines("Tavro: power: "), 0u);
  EXPECT_EQ(desktop->host.finish(), 0);
}

TEST_F(DesktopAudioEndToEnd, PullingTheHeadphonesPausesThePageAndANewDeviceDoesNot) {
  desktop->play();
  // The stream must have reached the server before the headphones go, so that the route changes
  // under a page that is really playing.
  EXPECT_TRUE(eventually([&] { return sound.playingStreams() >= 1; }, 10)) << "the page's tone reaches the server";
  ASSERT_TRUE(sound.unloadModule(sound.headphonesModule()));
  EXPECT_TRUE(desktop->logged("route change: oldDeviceUnavailable -> pause"));
  EXPECT_TRUE(eventually([&] { return desktop->pauseCalls() == Json(1); }, 10));

  ASSERT_GE(sound.loadSink("headset"), 0);
  EXPECT_TRUE(desktop->logged("route change: 1 -> keep playing"));
  // Read after the log line shows that the new device was handled. The count is still the 1 from
  // the unplugging, so no second pause was asked for.
  EXPECT_EQ(desktop->pauseCalls(), Json(1));
  EXPECT_EQ(desktop->host.finish(), 0);
}

TEST_F(DesktopAudioEndToEnd, ARestartedSoundServerReconfiguresTheSessionAndTheHostIdlesMeanwhile) {
  // Looked up while everything runs, as the CPU time below is that of the host alone, not of its
  // launchers.
  auto pid = hostPid(desktop->host.pid());
  ASSERT_TRUE(pid);
  sound.stop();
  {
    // Where the server listened, a socket that hangs up on every client: the
    // host's attempts to reach it again mark how long it has been trying.
    HangingUpSocket gone(sound.socketPath());
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(eventually([&] { return desktop->systemLines("Tavro: audio: lost the sound server (") == 1; }, 10));
    // Both marks are taken together, after the loss was logged, so the CPU time and the attempts
    // cover the same stretch.
    double before = cpuSeconds(*pid), from = HangingUpSocket::now();
    ASSERT_TRUE(eventually([&] { return gone.attempts(from).size() >= 3; }, 20))
        << gone.attempts(from).size() << " attempts to reach the server again";
    // Three attempts may take up to 20 seconds. A host that spun in a loop would use about one CPU
    // second for each of them, far over the limit.
    EXPECT_LT(cpuSeconds(*pid) - before, 0.5) << "the host should sleep while the server is down";
    EXPECT_THAT(desktop->playbackLog(), Not(Contains("media services were reset -> reconfigure session")));
  }

  ASSERT_TRUE(sound.restart());
  EXPECT_TRUE(desktop->logged("media services were reset -> reconfigure session"));
  EXPECT_EQ(testing::countWithPrefix(desktop->playbackLog(), "activate session failed: "), 0u);
  EXPECT_EQ(desktop->systemLines("Tavro: audio: the sound server is back"), 1u);
  EXPECT_EQ(desktop->host.finish(), 0);
}

// Set up again after waking: made to fail, it says so once, for the wake only.
TEST_F(DesktopAudioEndToEnd, WakingFromSleepSetsTheSessionUpAgain) {
  // A set-up that succeeds writes no line, so it is made to fail in order to be seen.
  ASSERT_TRUE(desktop->ok("audio fail on"));
  // True announces the sleep and false the waking. A set-up on both signals would leave two lines.
  ASSERT_TRUE(logind.emitPrepareForSleep(true));
  ASSERT_TRUE(logind.emitPrepareForSleep(false));
  std::string line = std::string(kSetUpFailed) + "The operation couldn’t be completed. (simulated audio-session failure)";
  EXPECT_TRUE(eventually([&] { return desktop->systemLines(line) == 1; }, 10));
  ASSERT_TRUE(desktop->ok("audio fail off"));
  EXPECT_EQ(desktop->systemLines(kSetUpFailed), 1u);
  EXPECT_EQ(desktop->host.finish(), 0);
}

// Neither a sound server nor a system bus: one line for each, and every
// console scenario still plays out.
TEST(DesktopAudioEndToEndWithout, SoundServerAndSystemBusTheHostRunsAndTheConsoleDrivesEverything) {
  REQUIRE_DESKTOP_TOOLS();
  // A new, empty directory: nothing listens at either of the two paths given to the host.
  auto nowhere = testing::makeTemporaryDirectory("tavro-nowhere");
  ToneDesktop desktop({"PULSE_SERVER=unix:" + nowhere + "/native", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + nowhere + "/bus"});
  desktop.waitUntilReady();
  const std::string noServer = "The operation couldn’t be completed. (no sound server: Connection refused)";
  // The two counts belong together: one line in all with this prefix, and it is the one expected.
  EXPECT_EQ(desktop.systemLines("Tavro: audio: "), 1u);
  EXPECT_EQ(desktop.systemLines("Tavro: audio: no sound server (Connection refused)"), 1u);
  EXPECT_EQ(desktop.systemLines(kSetUpFailed + noServer), 1u);
  EXPECT_EQ(desktop.systemLines("Tavro: power: sleep cannot be held off while a background task runs (no system bus: "),
            1u);

  desktop.play();
  ASSERT_TRUE(desktop.ok("lifecycle background"));
  EXPECT_TRUE(desktop.logged("background task began (sceneDidEnterBackground), id=1"));

  // Reason 2 is the lost device, which pauses the page as pulling the headphones does; reason 1, a
  // new device, does not.
  ASSERT_TRUE(desktop.ok("audio route-change 2"));
  EXPECT_TRUE(eventually([&] { return desktop.pauseCalls() == Json(1); }, 10));
  ASSERT_TRUE(desktop.ok("audio route-change 1"));
  EXPECT_TRUE(desktop.logged("route change: 1 -> keep playing"));
  ASSERT_TRUE(desktop.ok("audio media-reset"));
  // This failure goes to the playback log, so it adds nothing to the count of set-up failures on
  // standard error below.
  EXPECT_TRUE(desktop.logged("activate session failed: " + noServer));
  ASSERT_TRUE(desktop.ok("audio interruption began"));
  ASSERT_TRUE(desktop.ok("audio interruption ended"));
  // Two by now: the first from the launch, the second from the end of the interruption.
  EXPECT_TRUE(eventually([&] { return desktop.systemLines(kSetUpFailed + noServer) == 2; }, 10));
  ASSERT_TRUE(desktop.ok("audio fail on"));
  ASSERT_TRUE(desktop.ok("audio interruption ended"));
  // The simulated failure has its own error text, so its count starts from zero, apart from the
  // two lines before it.
  EXPECT_TRUE(eventually(
      [&] { return desktop.systemLines(std::string(kSetUpFailed) + "The operation couldn’t be completed. (simulated audio-session failure)") == 1; },
      10));

  // Ends the task with id 1, which has been running since the first move to the background.
  ASSERT_TRUE(desktop.ok("task expire"));
  EXPECT_TRUE(desktop.logged("background task expired (sceneDidEnterBackground)"));
  ASSERT_TRUE(desktop.ok("lifecycle foreground"));
  ASSERT_TRUE(desktop.ok("task refuse on"));
  desktop.play();  // the pause above posted a snapshot that is not playing
  ASSERT_TRUE(desktop.ok("lifecycle background"));
  // A refused task is logged with id 0, where the one granted earlier had id 1.
  EXPECT_TRUE(desktop.logged("background task began (sceneDidEnterBackground), id=0"));
  // Still the single lines from the launch: none of the steps above made the host repeat that the
  // bus or the sound server is missing.
  EXPECT_EQ(desktop.systemLines("Tavro: power: "), 1u);
  EXPECT_EQ(desktop.systemLines("Tavro: audio: "), 1u);
  EXPECT_EQ(desktop.host.finish(), 0);
}

}  // namespace
}  // namespace tavro
