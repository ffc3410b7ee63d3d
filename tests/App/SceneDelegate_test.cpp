/*
 * Connects scenes through the application delegate and follows what the scene delegate starts at
 * connection, activation, background and foreground. The environment variable TAVRO_NO_NATIVE
 * decides whether the extras run; the window, the memory log and the delayed gesture lock do not
 * depend on it. Results are read from the diagnostic logs and from the events the shell's proxy
 * records. Tests set the variable before connecting, and advance the main run loop when they need
 * delayed work to happen.
 */
#include "App/SceneDelegate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string_view>

#include "App/AppDelegate.h"
#include "App/NativeExtras.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "Device/Device.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "Shell/BridgeViewController.h"
#include "Shell/SceneDelegateProxy.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using namespace platform;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::TestHome;

// No value removes the variable, which is a different case from setting it to an empty string. The
// environment belongs to the whole process, so a value stays until something changes it.
void setSwitch(const std::optional<std::string>& value) {
  if (value) ::setenv("TAVRO_NO_NATIVE", value->c_str(), 1);
  else ::unsetenv("TAVRO_NO_NATIVE");
}

// A window scene connected through the application delegate's configuration.
std::shared_ptr<SceneDelegate> connect(std::shared_ptr<UIScene>* sceneOut = nullptr, bool windowScene = true) {
  UIApplication::sharedApplication().setDelegate(std::make_shared<AppDelegate>());
  auto scene = Device::shared().connectScene(windowScene);
  if (sceneOut) *sceneOut = scene;
  // Null when the scene has no delegate or one of another type, which is why callers that depend
  // on it assert the result first.
  return std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
}

struct Switch {
  std::string name;
  std::optional<std::string> value;
  // Whether the extras are expected to run, not whether the variable is set: the value "1" goes
  // with false. The keep-alive tests do not read it.
  bool on;
};

class SceneDelegateSwitch : public ::testing::TestWithParam<Switch> {};

TEST_P(SceneDelegateSwitch, DecidesWhatConnectionAndActivationStart) {
  TestHome home(testing::bundledResources());
  setSwitch(GetParam().value);
  std::shared_ptr<UIScene> scene;
  auto delegate = connect(&scene);
  ASSERT_TRUE(delegate);
  // The window and the shell come first, whatever the switch says.
  ASSERT_TRUE(delegate->window);
  EXPECT_TRUE(std::dynamic_pointer_cast<BridgeViewController>(delegate->window->rootViewController()));
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_FALSE(delegate->window->isHidden());
  // Connection itself is passed to the shell as one event, carrying the same scene.
  ASSERT_EQ(SceneDelegateProxy::shared().events().size(), 1u);
  EXPECT_EQ(SceneDelegateProxy::shared().events()[0].scene, scene.get());

  delegate->sceneDidBecomeActive(scene);
  // Connection and activation both happened at time zero, so two seconds cover the delayed work of
  // both.
  RunLoop::main().advance(2.0);
  auto memory = home.logMessages(kMemoryLogFile);
  ASSERT_GE(memory.size(), 2u);
  // The memory log opens with the mode in both cases, so the probe starts even with the extras
  // off.
  EXPECT_EQ(memory[0], GetParam().on ? "mode nativeExtras=ON" : "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)");
  EXPECT_THAT(memory[1], ::testing::StartsWith("mem start "));

  auto guard = home.logMessages(kBackGuardLogFile);
  if (GetParam().on) {
    // Connection writes its tag and disables the gestures at once, before activation writes its
    // own tag. The rest appears as the run loop advances: the guard is installed once, each of the
    // two watchers reports, and the delayed lock finds the gestures already off.
    EXPECT_THAT(guard, ElementsAre("build tag: 2026-10-16-night-guardA-scene", "gestures disabled on WKWebView",
                                   "build tag: 2026-10-16-night-guardA-scene-active",
                                   ::testing::StartsWith("guard installed, previous="),
                                   "guard attached after 1 attempt(s)", "gestures already disabled",
                                   "guard attached after 1 attempt(s)"));
  } else {
    // Only the delayed gesture lock runs.
    EXPECT_THAT(guard, ElementsAre("gestures disabled on WKWebView"));
  }
  // Connection and activation each start one watcher of every extra, or none.
  for (const auto& extra : kNativeExtras) {
    SCOPED_TRACE(extra.attachmentWord);
    // An extra's log has to be in the shared list too, or the loop over that list further down
    // would not cover it.
    EXPECT_THAT(kDiagnosticLogFiles, Contains(std::string_view(extra.logFile)));
    auto lines = home.logMessages(extra.logFile);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(extra.attachmentWord) + " attached after 1 attempt(s)"),
              GetParam().on ? 2 : 0);
  }
  // Every log but the backend's (started at launch) has been written to, so a
  // listed log that nothing here starts fails.
  if (GetParam().on) {
    for (const char* file : kDiagnosticLogFiles) {
      if (std::string_view(file) == kNodeLogFile) continue;
      EXPECT_FALSE(home.logMessages(file).empty()) << file;
    }
  }
}

// Only the exact text "1" turns the extras off. The value is neither trimmed nor read as a
// boolean, so " 1 ", "0", "true" and the empty string all leave them on.
INSTANTIATE_TEST_SUITE_P(Values, SceneDelegateSwitch,
                         ::testing::Values(Switch{"Absent", std::nullopt, true}, Switch{"One", "1", false},
                                           Switch{"Zero", "0", true}, Switch{"True", "true", true},
                                           Switch{"OneWithSpaces", " 1 ", true}, Switch{"Empty", "", true}),
                         [](const auto& info) { return info.param.name; });

// The scene still gets its delegate, but no window is made and the shell is told nothing.
TEST(SceneDelegate, IgnoresASceneThatIsNotAWindowScene) {
  TestHome home(testing::bundledResources());
  setSwitch(std::nullopt);
  auto delegate = connect(nullptr, false);
  ASSERT_TRUE(delegate);
  EXPECT_FALSE(delegate->window);
  EXPECT_TRUE(SceneDelegateProxy::shared().events().empty());
  // Twice the time in which the switch test sees its delayed lines, so work that was merely late
  // would show up here.
  RunLoop::main().advance(4.0);
  EXPECT_TRUE(home.logLines(kMemoryLogFile).empty());
  EXPECT_TRUE(home.logLines(kBackGuardLogFile).empty());
}

TEST(SceneDelegate, TheDelayedGestureLockRunsWithNoWindowOnceTheDelegateIsGone) {
  TestHome home(testing::bundledResources());
  // With the extras off, the delayed lock is the only writer to the guard log, so the exact match
  // below sees its line alone.
  setSwitch("1");
  std::shared_ptr<UIScene> scene;
  // The returned pointer is dropped at once. Keeping it would hold the delegate alive past the
  // release below.
  connect(&scene);
  scene->releaseDelegateForTesting();
  RunLoop::main().advance(2.0);
  EXPECT_THAT(home.logMessages(kBackGuardLogFile), ElementsAre("disableGestures: no WKWebView"));
}

class SceneDelegateKeepAlive : public ::testing::TestWithParam<Switch> {};

// Background and foreground reach the keeper whatever the switch says.
TEST_P(SceneDelegateKeepAlive, BackgroundAndForegroundReachTheKeeper) {
  TestHome home(testing::bundledResources());
  setSwitch(GetParam().value);
  // Stored before the scene connects, so the playing state is there when the background is
  // entered.
  UserDefaults::standardUserDefaults().setObject(Value::Dictionary{{"playing", true}}, "tavro.native.playback.snapshot.v1");
  std::shared_ptr<UIScene> scene;
  auto delegate = connect(&scene);
  delegate->sceneDidEnterBackground(scene);
  delegate->sceneWillEnterForeground(scene);
  auto playback = home.logMessages(kPlaybackLogFile);
  // The run loop is not advanced, so both lines must be written within the calls themselves. Other
  // lines may stand in this log, hence no exact match.
  EXPECT_THAT(playback, Contains("background task began (sceneDidEnterBackground), id=1"));
  EXPECT_THAT(playback, Contains("background task ended (sceneWillEnterForeground)"));
}

INSTANTIATE_TEST_SUITE_P(Values, SceneDelegateKeepAlive,
                         ::testing::Values(Switch{"On", std::nullopt, true}, Switch{"Off", "1", false}),
                         [](const auto& info) { return info.param.name; });

// The switch is read at each activation and not remembered from connection. The same delegate
// leaves the task running while the variable is "1" and ends it once the variable is gone.
TEST(SceneDelegate, ActivationEndsKeepAliveOnlyWithTheExtrasOn) {
  TestHome home(testing::bundledResources());
  setSwitch(std::nullopt);
  UserDefaults::standardUserDefaults().setObject(Value::Dictionary{{"playing", true}}, "tavro.native.playback.snapshot.v1");
  std::shared_ptr<UIScene> scene;
  auto delegate = connect(&scene);
  delegate->sceneDidEnterBackground(scene);
  setSwitch("1");
  delegate->sceneDidBecomeActive(scene);
  EXPECT_THAT(home.logMessages(kPlaybackLogFile), Not(Contains(::testing::StartsWith("background task ended"))));
  setSwitch(std::nullopt);
  delegate->sceneDidBecomeActive(scene);
  EXPECT_THAT(home.logMessages(kPlaybackLogFile), Contains("background task ended (sceneDidBecomeActive)"));
}

TEST(SceneDelegate, HandsURLContextsAndUserActivitiesToTheShell) {
  TestHome home(testing::bundledResources());
  std::shared_ptr<UIScene> scene;
  auto delegate = connect(&scene);
  delegate->sceneOpenURLContexts(scene, {{"tavro://open"}});
  delegate->sceneContinueUserActivity(scene, {"tavro.activity"});
  const auto& events = SceneDelegateProxy::shared().events();
  // Index 0 is the connection's own event, so the two handed over here are at 1 and 2, in the
  // order of the calls.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, "openURLContexts");
  EXPECT_EQ(events[1].detail, "tavro://open");
  EXPECT_EQ(events[2].kind, "continueUserActivity");
  EXPECT_EQ(events[2].detail, "tavro.activity");
}

}  // namespace
}  // namespace tavro
