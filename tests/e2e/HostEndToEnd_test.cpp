// The real tavro-host on the real clock, driven through its device console,
// headless whatever the machine's display (the desktop has tests of its own).
// TAVRO_TEST_RUNS_HOST: needs the tavro-host binary.
// TAVRO_TEST_USES_PORT_3213: the host's backend listens on the fixed port.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::eventually;
using testing::HostProcess;

std::vector<std::string> messages(const std::string& home, const std::string& file) {
  return testing::logMessagesIn(home, file);
}

std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  return testing::countWithPrefix(lines, prefix);
}

std::optional<std::string> backendFlag() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  auto response = client.Get("/__qishui-open-flag");
  if (!response) return std::nullopt;
  return response->body;
}

std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      auto lines = testing::readLines(dir + "/" + entry->d_name + "/comm");
      if (!lines.empty()) names.push_back(lines[0]);
    }
    ::closedir(d);
  }
  return names;
}

TEST(HostEndToEnd, ANormalLaunchAttachesEverythingAndRunsTheBackend) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return backendFlag() == std::optional<std::string>("false"); }, 15));
  // Every watcher's first tick (2 s) and the delayed gesture lock (2 s) have run.
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper attached after 1 attempt(s)") == 3; }, 10));
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-back-guard.log"), "gestures already disabled") == 1; }, 10));

  auto node = messages(home, "tavro-node.log");
  ASSERT_GE(node.size(), 5u);
  EXPECT_THAT(node[0], HasSubstr("cwd="));
  EXPECT_EQ(node[1], "documents=" + home + "/Documents");
  EXPECT_THAT(node[2], HasSubstr("resources="));
  EXPECT_EQ(node[3], "main.js 存在=[true, false]");
  EXPECT_EQ(node[4], "Node 线程启动");
  EXPECT_THAT(threadNames(host.pid()), Contains("tavro-node"));
  // The backend was told where the logs live.
  EXPECT_TRUE(eventually([&] { return !testing::readLines(home + "/Documents/tavro-backend.log").empty(); }, 5));

  auto guard = messages(home, "tavro-back-guard.log");
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA-scene-active"), 1u);
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA-scene"), 2u);  // the prefix matches both scene tags
  EXPECT_EQ(count(guard, "build tag: "), 3u);
  EXPECT_EQ(count(guard, "guard installed, previous="), 1u);
  EXPECT_EQ(count(guard, "guard attached after 1 attempt(s)"), 3u);
  EXPECT_EQ(count(guard, "gestures disabled on WKWebView"), 1u);
  auto playback = messages(home, "tavro-playback.log");
  EXPECT_EQ(count(playback, "keeper installed; stored at=nil playing=nil pos=nil"), 1u);
  auto memory = messages(home, "tavro-memory.log");
  ASSERT_GE(memory.size(), 2u);
  EXPECT_EQ(memory[0], "mode nativeExtras=ON");
  EXPECT_THAT(memory[1], ::testing::MatchesRegex("mem start phys=[0-9]+MB available=[0-9]+MB"));

  auto dump = host.command("ui dump");
  ASSERT_TRUE(dump.ok);
  EXPECT_THAT(dump.output, Contains("window level=0 hidden=false key=true root=BridgeViewController"));
  EXPECT_THAT(dump.output, Contains(::testing::MatchesRegex("  WKWebView frame=0,0,390,844 url=tavro-app://localhost/index.html gestures=off")));
  EXPECT_EQ(host.finish(), 0);
}

TEST(HostEndToEnd, WithoutNativeExtrasOnlyTheApplicationDelegatesWatchersRun) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"}, {"TAVRO_NO_NATIVE=1"});
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-back-guard.log"), "gestures disabled on WKWebView") == 1; }, 15));
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper attached after 1 attempt(s)") == 1; }, 10));
  auto guard = messages(home, "tavro-back-guard.log");
  EXPECT_EQ(count(guard, "build tag: "), 1u);
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA"), 1u);
  EXPECT_EQ(count(guard, "guard attached after 1 attempt(s)"), 1u);
  EXPECT_EQ(messages(home, "tavro-memory.log")[0], "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)");
  EXPECT_EQ(host.finish(), 0);
}

// Music playing, the scene leaves, headphones are unplugged, the user returns.
TEST(HostEndToEnd, KeepsAliveInTheBackgroundAndPausesWhenHeadphonesGo) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper installed") == 1; }, 15));
  EXPECT_TRUE(host.command(R"(web post tavroPlayback {"at": 1.5, "position": 12.25, "playing": true, "title": "Song"})").ok);
  EXPECT_TRUE(host.command("lifecycle background").ok);
  EXPECT_TRUE(host.command("audio route-change 2").ok);
  auto evaluated = host.command("web evaluated");
  EXPECT_TRUE(host.command("lifecycle foreground").ok);
  auto stored = host.command("defaults get tavro.native.playback.lastPlaying.v1");

  auto playback = messages(home, "tavro-playback.log");
  auto began = std::find(playback.begin(), playback.end(), "background task began (sceneDidEnterBackground), id=1");
  auto pause = std::find(playback.begin(), playback.end(), "route change: oldDeviceUnavailable -> pause");
  auto ended = std::find(playback.begin(), playback.end(), "background task ended (sceneWillEnterForeground)");
  ASSERT_NE(began, playback.end());
  ASSERT_NE(pause, playback.end());
  ASSERT_NE(ended, playback.end());
  EXPECT_LT(began, pause);
  EXPECT_LT(pause, ended);
  EXPECT_EQ(count(playback, "background task began"), 1u);
  EXPECT_THAT(evaluated.output, Contains("window.tavrum && window.tavrum.playback && window.tavrum.playback.pause && "
                                         "window.tavrum.playback.pause();"));
  ASSERT_EQ(stored.output.size(), 1u);
  EXPECT_EQ(stored.output[0], R"({"artist":"","at":1.5,"playing":true,"position":12.25,"title":"Song","trackKey":"","view":""})");
  EXPECT_EQ(host.finish(), 0);
}

// The backend raises its flag; the overlay opens; a login cookie appears; the
// page receives the session and the overlay closes.
TEST(HostEndToEnd, QishuiLoginFromARaisedFlagToTheHandOff) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return backendFlag().has_value(); }, 15));
  httplib::Client client("127.0.0.1", 3213);
  ASSERT_TRUE(client.Post("/__qishui-open-flag/raise"));
  auto overlayShown = [&] {
    auto dump = host.command("ui dump");
    return std::find(dump.output.begin(), dump.output.end(),
                     "window level=2001 hidden=false key=true root=UIViewController") != dump.output.end();
  };
  ASSERT_TRUE(eventually(overlayShown, 5));
  ASSERT_TRUE(client.Post("/__qishui-open-flag/lower"));
  EXPECT_TRUE(host.command("cookie add sessionid s3ss\"ion .qishui.com").ok);
  EXPECT_TRUE(eventually([&] { return !overlayShown(); }, 3));
  auto evaluated = host.command("web evaluated");
  EXPECT_EQ(std::count(evaluated.output.begin(), evaluated.output.end(),
                       R"(window.__tavroQishuiSession && window.__tavroQishuiSession("sessionid=s3ss\"ion");)"),
            1);
  EXPECT_EQ(host.finish(), 0);
  // The session reached the page and nowhere else the host writes.
  for (const auto& line : testing::readLines(host.standardErrorPath())) EXPECT_EQ(line.find("s3ss"), std::string::npos);
}

TEST(HostEndToEnd, ATerminateSignalRunsWillTerminateAndExitsCleanly) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return backendFlag().has_value(); }, 15));
  host.signal(SIGTERM);
  EXPECT_EQ(host.finish(), 0);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: lifecycle willTerminate"));
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: platform: headless"));
}

TEST(HostEndToEnd, AnUnreadableDefaultsFileIsKeptAsideAndTheHostStarts) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  testing::writeFile(home + "/Library/Preferences/standard-defaults.json", "not defaults {");
  HostProcess host(home, {"--headless"});
  // A command the console cannot carry out is answered and the host goes on.
  for (const auto* bad : {"bogus", "lifecycle", "lifecycle sideways", "audio route-change x", "web navigate"})
    EXPECT_FALSE(host.command(bad).error.empty()) << bad;
  auto answer = host.command("defaults get tavro.memprobe");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.output, std::vector<std::string>{"nil"});
  EXPECT_EQ(host.finish(), 0);
  std::vector<std::string> kept;
  if (DIR* d = ::opendir((home + "/Library/Preferences").c_str())) {
    while (auto* e = ::readdir(d))
      if (std::string(e->d_name).rfind("standard-defaults.json.unreadable-", 0) == 0) kept.push_back(e->d_name);
    ::closedir(d);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::readLines(home + "/Library/Preferences/" + kept[0]), std::vector<std::string>{"not defaults {"});
}

TEST(HostEndToEnd, ABadOptionPrintsTheUsageAndExitsWithTwo) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--no-such-option"});
  EXPECT_EQ(host.finish(), 2);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains(HasSubstr("usage: tavro-host")));
}

}  // namespace
}  // namespace tavro
