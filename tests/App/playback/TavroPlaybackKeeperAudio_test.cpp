// Audio routing: the route-change and media-services-reset handlers, which the
// device calls on a thread that is not the main thread, and the page call that
// reaches the web view only through the main queue.
#include <algorithm>
#include <thread>

#include "AVFoundation/AVAudioSession.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "Device/SimulatedFailures.h"
#include "Foundation/NotificationCenter.h"
#include "tests/App/playback/KeeperFixture.h"

namespace tavro::testing {
namespace {

using platform::AVAudioSession;
using platform::Device;
using platform::SimulatedFailures;

const std::string kInstalled = "keeper installed; stored at=nil playing=nil pos=nil";
const std::string kPauseLine = "route change: oldDeviceUnavailable -> pause";

// A route change with user info the device would not send, from another thread.
void postRouteChange(Value::Dictionary userInfo) {
  std::thread([userInfo = std::move(userInfo)] {
    platform::NotificationCenter::defaultCenter().post(
        {platform::AVAudioSessionRouteChangeNotification, &AVAudioSession::sharedInstance(), userInfo});
  }).join();
}

struct RouteCase {
  std::string name;
  std::function<void()> post;
  std::vector<std::string> lines;  // after the install line
  bool pauses;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

std::vector<RouteCase> routeCases() {
  auto& device = Device::shared();
  return {
      {"OldDeviceUnavailable", [&device] { device.audioRouteChange(2); }, {kPauseLine}, true},
      {"NewDeviceAvailable", [&device] { device.audioRouteChange(1); }, {"route change: 1 -> keep playing"}, false},
      {"OtherReason", [&device] { device.audioRouteChange(8); }, {"route change: 8 -> keep playing"}, false},
      {"NoUserInfo", [&device] { device.audioRouteChange(std::nullopt); }, {}, false},
      {"UserInfoWithoutReason", [] { postRouteChange({{"AVAudioSessionRouteChangePreviousRouteKey", Value(2)}}); }, {}, false},
      {"ReasonAsText", [] { postRouteChange({{platform::AVAudioSessionRouteChangeReasonKey, Value("2")}}); }, {}, false},
  };
}

class KeeperRouteChange : public KeeperTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(KeeperRouteChange, PausesThePageOnlyWhenTheOutputDeviceWentAway) {
  const auto& c = GetParam();
  auto webView = installed();

  c.post();

  std::vector<std::string> expected{kInstalled};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(lines(), expected) << "the line is written on the notification's thread";
  EXPECT_TRUE(evaluatedScripts(*webView).empty()) << "the page is reached through the main queue only";
  platform::RunLoop::main().drain();
  EXPECT_EQ(evaluatedScripts(*webView), c.pauses ? std::vector<std::string>{kPauseScript} : std::vector<std::string>{});
  EXPECT_EQ(lines(), expected) << "a successful evaluation logs nothing";
}

INSTANTIATE_TEST_SUITE_P(Reasons, KeeperRouteChange, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(KeeperTest, RouteChangeAfterTheWebViewWentSkipsTheEvaluation) {
  installed();  // the only owner lets it go at once
  ASSERT_FALSE(Access::webView(keeper()));

  Device::shared().audioRouteChange(2);
  platform::RunLoop::main().drain();

  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, kPauseLine}));
}

TEST_F(KeeperTest, FailedEvaluationIsLoggedOnce) {
  auto webView = installed();
  platform::HeadlessWebEngine::active()->setEvaluationFailureForTesting("A JavaScript exception occurred");

  Device::shared().audioRouteChange(2);
  platform::RunLoop::main().advance(5);

  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, kPauseLine, "evaluate failed: A JavaScript exception occurred"}));
  EXPECT_EQ(evaluatedScripts(*webView), std::vector<std::string>{kPauseScript});
}

TEST_F(KeeperTest, NotInstalledMeansNotObserving) {
  keeper().beginKeepAliveIfPlaying("sceneDidEnterBackground");  // the keeper exists
  Device::shared().audioRouteChange(2);
  Device::shared().audioMediaServicesReset();
  platform::RunLoop::main().drain();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(AVAudioSession::sharedInstance().calls().empty());
}

// The notifications arrive while the main thread goes on with the page's
// messages, keep-alive and the main queue; under the thread sanitizer this
// shows the handlers share nothing unguarded with the main thread.
TEST_F(KeeperTest, AudioNotificationsInterleaveWithMainThreadWork) {
  constexpr int kRounds = 50;
  auto webView = installed();
  std::thread device([] {
    for (int i = 0; i < kRounds; ++i) {
      Device::shared().audioRouteChange(2);
      Device::shared().audioMediaServicesReset();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    post(*webView, Value::Dictionary{{"playing", i % 2 == 0}, {"position", 1.0 * i}});
    keeper().beginKeepAliveIfPlaying("sceneDidEnterBackground");
    keeper().endKeepAlive("sceneWillEnterForeground");
    platform::RunLoop::main().drain();
  }
  device.join();
  platform::RunLoop::main().drain();

  auto logged = lines();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), kPauseLine), kRounds);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "media services were reset -> reconfigure session"), kRounds);
  auto evaluated = evaluatedScripts(*webView);
  EXPECT_EQ(std::count(evaluated.begin(), evaluated.end(), kPauseScript), kRounds);
  EXPECT_EQ(std::count(evaluated.begin(), evaluated.end(), kMediaServicesResetScript), kRounds);
  EXPECT_TRUE(Access::audioSessionReady(keeper()));
}

// --- Media-services reset ------------------------------------------------------

const std::string kResetLine = "media services were reset -> reconfigure session";
const std::string kSetCategory = "setCategory AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 0";
const std::string kSetActive = "setActive 1 0";

struct ResetCase {
  std::string name;
  std::vector<std::optional<std::string>> failures;  // the device's failure at each reset
  std::vector<std::string> lines;                    // after the install line
  std::vector<std::string> calls;
  bool ready;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

std::vector<ResetCase> resetCases() {
  const std::string failed = "activate session failed: The operation couldn't be completed. (OSStatus error 561017449.)";
  const std::string description = "The operation couldn't be completed. (OSStatus error 561017449.)";
  return {
      {"Succeeds", {std::nullopt}, {kResetLine}, {kSetCategory, kSetActive}, true},
      // The activation is not attempted after a failed category change.
      {"Fails", {description}, {kResetLine, failed}, {kSetCategory}, false},
      {"FailsThenTheNextResetSucceeds", {description, std::nullopt}, {kResetLine, failed, kResetLine},
       {kSetCategory, kSetCategory, kSetActive}, true},
      // Every reset sets the session up anew, ready or not.
      {"SucceedsTwice", {std::nullopt, std::nullopt}, {kResetLine, kResetLine},
       {kSetCategory, kSetActive, kSetCategory, kSetActive}, true},
  };
}

class KeeperMediaReset : public KeeperTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(KeeperMediaReset, ReconfiguresTheSessionAndLeavesTheTaskAlone) {
  const auto& c = GetParam();
  auto webView = installed();
  post(*webView, Value::Dictionary{{"playing", true}});
  keeper().beginKeepAliveIfPlaying("sceneDidEnterBackground");

  for (const auto& failure : c.failures) {
    SimulatedFailures::setAudioFailure(failure);
    Device::shared().audioMediaServicesReset();
  }
  platform::RunLoop::main().advance(60);  // no retry comes later

  std::vector<std::string> expected{kInstalled, "background task began (sceneDidEnterBackground), id=1"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(AVAudioSession::sharedInstance().calls(), c.calls);
  EXPECT_EQ(Access::audioSessionReady(keeper()), c.ready);
  EXPECT_EQ(Access::backgroundTask(keeper()), 1u);
  // The page loads its streams again, whether the session came back or not.
  EXPECT_EQ(evaluatedScripts(*webView), std::vector<std::string>(c.failures.size(), kMediaServicesResetScript));
}

INSTANTIATE_TEST_SUITE_P(Resets, KeeperMediaReset, ::testing::ValuesIn(resetCases()),
                         [](const auto& info) { return info.param.name; });

// --- Playing into no output ----------------------------------------------------

// The engine plays on into nothing when the sound server is gone: a page that
// says it plays is told so, each time (it may be a new document), and the log
// says it once per loss.
TEST_F(KeeperTest, APageThatPlaysIntoNoOutputIsToldWhy) {
  bool usable = false;
  AVAudioSession::sharedInstance().setOutputCheck([&usable]() -> platform::Result<void> {
    if (usable) return {};
    return platform::Failure{"no sound server: Connection refused"};
  });
  auto webView = installed();
  const std::string told =
      "window.tavrum && window.tavrum.playback && window.tavrum.playback.soundUnavailable && "
      "window.tavrum.playback.soundUnavailable(\"no sound server: Connection refused\");";
  const std::string logged = "playing without an output (no sound server: Connection refused) -> tell the page";

  post(*webView, Value::Dictionary{{"playing", false}});
  post(*webView, Value::Dictionary{{"playing", true}});
  post(*webView, Value::Dictionary{{"playing", true}});
  platform::RunLoop::main().drain();
  EXPECT_EQ(evaluatedScripts(*webView), (std::vector<std::string>{told, told}));
  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, logged}));

  usable = true;
  post(*webView, Value::Dictionary{{"playing", true}});
  usable = false;
  post(*webView, Value::Dictionary{{"playing", true}});
  platform::RunLoop::main().drain();
  EXPECT_EQ(evaluatedScripts(*webView).size(), 3u);
  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, logged, logged}));
}

}  // namespace
}  // namespace tavro::testing
