// Snapshots survive a restart: one process stores them, the next one injects
// them, byte for byte as the JSON writer writes what was stored, kinds intact.
// The test runs itself twice more as those two processes, sharing one home;
// the environment tells a run which one it is.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "App/playback/TavroPlaybackKeeper.h"
#include "Foundation/Environment.h"
#include "Foundation/JSONSerialization.h"
#include "tests/App/playback/KeeperFixture.h"

extern char** environ;

namespace tavro::testing {
namespace {

constexpr const char* kPhaseVariable = "TAVRO_KEEPER_RESTART_PHASE";
constexpr const char* kHomeVariable = "TAVRO_KEEPER_RESTART_HOME";
const std::string kScriptFile = "injected-scripts.txt";

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs this test again in a new process as the given phase; its exit status.
int runPhase(const std::string& phase, const std::string& sharedHome) {
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kPhaseVariable) + "=" + phase);
  environment.push_back(std::string(kHomeVariable) + "=" + sharedHome);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeeperRestart : public KeeperTest {
 protected:
  KeeperRestart() {
    // A phase lives in the shared home; configured before the defaults are read.
    if (const char* shared = std::getenv(kHomeVariable)) {
      home.home = shared;
      platform::configureApplication({shared, ""});
    }
  }
};

void firstRun(const std::shared_ptr<platform::WKWebView>& webView) {
  // Playing with no position: the integer 0, kept also as the last playing one.
  platform::Device::shared().postScriptMessage(
      *webView, kPlaybackChannel, Value::Dictionary{{"playing", true}, {"title", "夜曲 \"live\""}, {"trackKey", "t-1"}},
      true);
  platform::RunLoop::main().advance(1.5);
  // Paused at a real position.
  platform::Device::shared().postScriptMessage(
      *webView, kPlaybackChannel,
      Value::Dictionary{{"at", 1760619911000.25}, {"position", 83.25}, {"playing", false}, {"title", "夜曲 \"live\""}},
      true);
}

TEST_F(KeeperRestart, SecondProcessInjectsWhatTheFirstStored) {
  const char* phase = std::getenv(kPhaseVariable);
  if (phase && std::string(phase) == "1") {
    firstRun(installed());
    return;
  }
  if (phase && std::string(phase) == "2") {
    auto webView = installed();
    webView->reload();
    platform::RunLoop::main().drain();
    std::ofstream out(home.home + "/" + kScriptFile, std::ios::binary);
    for (const auto& script : documentScripts(*webView)) out << script << '\n';
    return;
  }

  ASSERT_EQ(runPhase("1", home.home), 0);
  // Read only now, so these defaults are the ones the first process left.
  auto snapshot = platform::UserDefaults::standardUserDefaults().dictionaryForKey(kSnapshotDefaultsKey);
  auto lastPlaying = platform::UserDefaults::standardUserDefaults().dictionaryForKey(kLastPlayingDefaultsKey);
  ASSERT_TRUE(snapshot && lastPlaying);
  EXPECT_EQ(*snapshot, snapshotOf(1760619911000.25, 83.25, false, "", "", "夜曲 \"live\""));
  EXPECT_EQ(*lastPlaying, snapshotOf(kTestStartTime * 1000.0, Value(0), true, "t-1", "", "夜曲 \"live\""));

  ASSERT_EQ(runPhase("2", home.home), 0);
  const auto snapshotJSON = *platform::JSONSerialization::dataWithJSONObject(Value(*snapshot));
  const auto lastPlayingJSON = *platform::JSONSerialization::dataWithJSONObject(Value(*lastPlaying));
  EXPECT_EQ(readWhole(home.home + "/" + kScriptFile), "window.__TAVRO_NATIVE_SNAPSHOT = " + snapshotJSON + ";\n" +
                                                          "window.__TAVRO_NATIVE_LAST_PLAYING = " + lastPlayingJSON + ";\n");
  // What the page reads back has the stored kinds: the integer 0, reals, a boolean.
  EXPECT_EQ(platform::JSONSerialization::JSONObjectWithData(snapshotJSON), Value(*snapshot));
  EXPECT_EQ(platform::JSONSerialization::JSONObjectWithData(lastPlayingJSON), Value(*lastPlaying));
  EXPECT_EQ(home.logMessages(kPlaybackLogFile),
            (std::vector<std::string>{"keeper installed; stored at=nil playing=nil pos=nil",
                                      "keeper installed; stored at=1760619911000.25 playing=false pos=83.25"}));
}

}  // namespace
}  // namespace tavro::testing
