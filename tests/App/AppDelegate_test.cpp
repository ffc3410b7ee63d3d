/*
 * Launches the application delegate and checks what launch sets going: the audio session, the
 * backend and the observer that sets the session up again after an interruption. The audio session
 * records its calls as text, so the tests compare or count those records. Further tests call the
 * delegate directly, without a launch, for scene configuration and for the resign and terminate
 * lines.
 */
#include "App/AppDelegate.h"

#include <gtest/gtest.h>

#include "AVFoundation/AVAudioSession.h"
#include "App/SceneDelegate.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "Device/Device.h"
#include "Device/SimulatedFailures.h"
#include "tests/support/FakeNodeRuntime.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using namespace platform;
using testing::TestHome;

// One complete set-up is two calls, category first and then activation. The counts further down
// rest on this pair.
const std::vector<std::string> kOneSetUp = {"setCategory AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 0",
                                            "setActive 1 0"};

std::shared_ptr<AppDelegate> launch() {
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  // The expectation sits in the helper, so every test that launches also checks that launch
  // reports success.
  EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(UIApplication::sharedApplication(), {}));
  return delegate;
}

TEST(AppDelegateLaunch, SetsTheAudioSessionUpAndStartsTheBackend) {
  TestHome home(testing::bundledResources());
  launch();
  EXPECT_EQ(AVAudioSession::sharedInstance().calls(), kOneSetUp);
  EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryPlayback);
  EXPECT_TRUE(AVAudioSession::sharedInstance().isActive());
  // The runtime's call is waited for, not read at once, because it need not have happened by the
  // time launch returns.
  EXPECT_TRUE(testing::waitForFakeRuntimeCall(10));
}

// The resource folder is empty, so no main.js is found. Launch must still return true, and the
// last line of the Node log says why nothing was started.
TEST(AppDelegateLaunch, CompletesWithoutANodeProject) {
  TestHome home(testing::makeTemporaryDirectory("tavro-empty-resources"));
  auto delegate = launch();
  EXPECT_EQ(home.logMessages(kNodeLogFile).back(), "没找到 nodejs-project/main.js，Node 未启动");
  // The interruption observer is in place all the same.
  Device::shared().audioInterruption(AVAudioSessionInterruptionTypeEnded);
  // Two calls come from launch and two from the ended interruption.
  EXPECT_EQ(AVAudioSession::sharedInstance().calls().size(), 4u);
}

struct Interruption {
  std::string name;
  // The raw interruption type as the notification carries it: 0 is ended, 1 is began, and no value
  // means the notification has no type.
  std::optional<std::uint64_t> type;
  std::size_t setUps;  // after the launch's own
};

class AppDelegateInterruption : public ::testing::TestWithParam<Interruption> {};

TEST_P(AppDelegateInterruption, OnlyAnEndedInterruptionSetsTheSessionUpAgain) {
  TestHome home;
  launch();
  Device::shared().audioInterruption(GetParam().type);
  // Launch accounts for one set-up of two calls. Ended gives 2 * (1 + 1) = 4, while Began and
  // NoUserInfo stay at 2 * (1 + 0) = 2.
  EXPECT_EQ(AVAudioSession::sharedInstance().calls().size(), 2 * (1 + GetParam().setUps));
}

INSTANTIATE_TEST_SUITE_P(Types, AppDelegateInterruption,
                         ::testing::Values(Interruption{"Ended", 0, 1}, Interruption{"Began", 1, 0},
                                           Interruption{"NoUserInfo", std::nullopt, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(AppDelegateLaunch, AFailingSessionWritesOneLinePerAttemptAndLaunchGoesOn) {
  TestHome home;
  // Set before launch, so that the first attempt already fails.
  SimulatedFailures::setAudioFailure("The operation couldn’t be completed. (OSStatus error 561017449.)");
  launch();
  Device::shared().audioInterruption(AVAudioSessionInterruptionTypeEnded);
  std::vector<std::string> failures;
  for (const auto& line : testing::systemLog())
    if (line.rfind("Tavro: 配置 AVAudioSession 失败 ", 0) == 0) failures.push_back(line);
  // One line is from launch and one from the ended interruption, which shows that the observer is
  // installed even when the first set-up failed.
  EXPECT_EQ(failures, std::vector<std::string>(2, "Tavro: 配置 AVAudioSession 失败 The operation couldn’t be completed. "
                                                  "(OSStatus error 561017449.)"));
  // Activation is not tried after the category failed.
  EXPECT_EQ(AVAudioSession::sharedInstance().calls(),
            std::vector<std::string>(2, "setCategory AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 0"));
}

TEST(AppDelegateLaunch, ServesEveryConnectingSceneWithTheDefaultConfiguration) {
  TestHome home;
  AppDelegate delegate;
  auto session = std::make_shared<UISceneSession>();
  auto configuration = delegate.configurationForConnectingSceneSession(UIApplication::sharedApplication(), session, {});
  EXPECT_EQ(configuration->name, "Default Configuration");
  EXPECT_EQ(configuration->role, UIWindowSceneSessionRoleApplication);
  // The delegate is made through the configuration, and the cast proves its type; a configuration
  // that made another kind would give null here.
  EXPECT_TRUE(std::dynamic_pointer_cast<SceneDelegate>(configuration->makeDelegate()));
}

TEST(AppDelegateLaunch, AnnouncesResignAndTerminateInTheSystemLog) {
  TestHome home;
  AppDelegate delegate;
  // This delegate was never launched, so the system log holds these two lines and nothing from a
  // launch.
  delegate.applicationWillResignActive(UIApplication::sharedApplication());
  delegate.applicationWillTerminate(UIApplication::sharedApplication());
  EXPECT_EQ(testing::systemLog(),
            (std::vector<std::string>{"Tavro: lifecycle willResignActive", "Tavro: lifecycle willTerminate"}));
}

}  // namespace
}  // namespace tavro
