/*
 * Drives the application delegate by hand through activation, background and foreground, and
 * compares the lines it leaves in the guard log, the extras' logs and the system log. Each test
 * makes its TestHome before the delegate. Delayed work is reached by advancing the main run loop,
 * so the moment of each call decides the order of the lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "App/AppDelegate.h"
#include "App/NativeExtras.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "Shell/BridgeViewController.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using namespace platform;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::TestHome;

// Builds the window by hand, without a scene. The gesture flag is set last, so the test chooses
// what the first activation finds on the web view.
std::shared_ptr<AppDelegate> delegateWithWindow(bool gesturesOn) {
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  delegate->window = std::make_shared<UIWindow>();
  auto bridge = std::make_shared<BridgeViewController>();
  delegate->window->setRootViewController(bridge);
  delegate->window->makeKeyAndVisible();
  bridge->webView()->setAllowsBackForwardNavigationGestures(gesturesOn);
  return delegate;
}

TEST(AppDelegateLifecycle, EachActivationStartsItsOwnPairOfWatchers) {
  TestHome home(testing::bundledResources());
  ::setenv("TAVRO_NO_NATIVE", "1", 1);  // changes nothing here
  auto delegate = delegateWithWindow(true);
  auto& app = UIApplication::sharedApplication();
  delegate->applicationDidBecomeActive(app);
  RunLoop::main().advance(1.0);
  delegate->applicationDidBecomeActive(app);
  RunLoop::main().advance(1.0);
  // The second tag stands before the install line, so the first watcher had not attached when the
  // second activation came at one second. By two seconds exactly one watcher has reported.
  EXPECT_THAT(home.logMessages(kBackGuardLogFile),
              ElementsAre("build tag: 2026-10-16-night-guardA", "build tag: 2026-10-16-night-guardA",
                          ::testing::StartsWith("guard installed, previous="), "guard attached after 1 attempt(s)"));
  RunLoop::main().advance(1.0);
  EXPECT_EQ(home.logMessages(kBackGuardLogFile).back(), "guard attached after 1 attempt(s)");
  for (const auto& extra : kNativeExtras) {
    auto lines = home.logMessages(extra.logFile);
    // Two lines for each extra, one from each activation, are in place three seconds after the
    // first.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(extra.attachmentWord) + " attached after 1 attempt(s)"), 2)
        << extra.attachmentWord;
  }
  // The gesture step ran once: the second activation found them off already.
  auto log = testing::systemLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Tavro: WebView back-forward gesture disabled"), 1);
}

// With no window there is no web view to look for, so the build tag is the only line. The run loop
// is not advanced, so this covers what activation does within the call.
TEST(AppDelegateLifecycle, WithoutAWindowActivationLogsNothingOfItsOwn) {
  TestHome home(testing::bundledResources());
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  delegate->applicationDidBecomeActive(UIApplication::sharedApplication());
  EXPECT_THAT(testing::systemLog(), ElementsAre("Tavro: build tag: 2026-10-16-night-guardA"));
}

// The same activation with gestures on writes a line about disabling them; here the exact match
// would fail on it.
TEST(AppDelegateLifecycle, GesturesAlreadyOffAreLeftAloneSilently) {
  TestHome home(testing::bundledResources());
  auto delegate = delegateWithWindow(false);
  delegate->applicationDidBecomeActive(UIApplication::sharedApplication());
  EXPECT_THAT(testing::systemLog(), ElementsAre("Tavro: build tag: 2026-10-16-night-guardA"));
}

TEST(AppDelegateLifecycle, BackgroundIsAnnouncedBeforeTheKeeperIsAskedAndForegroundSaysNothing) {
  TestHome home(testing::bundledResources());
  UserDefaults::standardUserDefaults().setObject(Value::Dictionary{{"playing", true}}, "tavro.native.playback.snapshot.v1");
  auto delegate = std::make_shared<AppDelegate>();
  auto& app = UIApplication::sharedApplication();
  delegate->applicationDidEnterBackground(app);
  delegate->applicationWillEnterForeground(app);
  // The match covers order as well as content. The lifecycle line must precede the task's, and a
  // lifecycle line for the foreground would be a fourth entry and fail.
  EXPECT_THAT(testing::systemLog(), ElementsAre("Tavro: lifecycle didEnterBackground",
                                                "Tavro: background task began (didEnterBackground), id=1",
                                                "Tavro: background task ended (willEnterForeground)"));
}

}  // namespace
}  // namespace tavro
