/*
 * Drives the watcher that looks for a web view on a main run loop timer and then installs an extra
 * on it. Time is advanced by hand, so a tick can be checked to a hundredth of a second. Timed
 * tests build windows and controllers, start a watcher, advance RunLoop::main() and read back what
 * was logged through TestHome. Others call a single search pass or the gesture lock directly, with
 * no timer. Windows and delegate must be in place before the pass meant to find them, since a pass
 * sees only what exists at that moment.
 */
#include "App/shell/AttachmentWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "App/AppDelegate.h"
#include "App/NativeExtras.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "App/guard/TavroBackGuard.h"
#include "App/shell/WebViewLookup.h"
#include "Foundation/RunLoop.h"
#include "Shell/BridgeViewController.h"
#include "UIKit/UIApplication.h"
#include "tests/support/TestHome.h"

namespace tavro {

// Where the parameter's own namespace lets the test framework find it.
inline void PrintTo(const NativeExtraRow& row, std::ostream* out) { *out << row.attachmentWord; }

namespace {
using namespace platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class WatcherTest : public ::testing::Test {
 protected:
  // Declared before the windows, so it is constructed first and destroyed last.
  testing::TestHome home;
  std::vector<std::shared_ptr<UIWindow>> windows;  // scenes hold their windows weakly

  std::shared_ptr<UIWindowScene> connectWindowScene() {
    auto scene = std::make_shared<UIWindowScene>();
    UIApplication::sharedApplication().addConnectedScene(scene);
    return scene;
  }
  std::shared_ptr<UIWindow> addWindow(const std::shared_ptr<UIWindowScene>& scene,
                                      const std::shared_ptr<UIViewController>& root) {
    auto window = UIWindow::initWithWindowScene(scene);
    // A null root leaves the window without a root controller, which is how the tests make a
    // window the walk has to skip.
    if (root) window->setRootViewController(root);
    // The callers here discard the returned pointer, so without this reference the window would
    // die at once and its scene would have nothing to walk.
    windows.push_back(window);
    return window;
  }
  static std::shared_ptr<WKWebView> webViewOf(const std::shared_ptr<BridgeViewController>& bridge) {
    // Called for its effect of loading the view; the web view is asked for only after that.
    bridge->view();
    return bridge->webView();
  }
  std::vector<std::string> guardLines() const { return home.logMessages(kBackGuardLogFile); }
};

TEST_F(WatcherTest, AttachesAtTheFirstTickTwoSecondsAfterTheStart) {
  auto bridge = std::make_shared<BridgeViewController>();
  addWindow(connectWindowScene(), bridge);

  TavroBackGuard::startWatching("2026-10-16-night-guardA-scene");
  // Just short of the first tick: only the build tag, written by startWatching itself, is in the
  // log.
  RunLoop::main().advance(1.99);
  EXPECT_THAT(guardLines(), ElementsAre("build tag: 2026-10-16-night-guardA-scene"));
  RunLoop::main().advance(0.01);
  EXPECT_THAT(guardLines(), ElementsAre("build tag: 2026-10-16-night-guardA-scene",
                                        StartsWith("guard installed, previous=<BridgeNavigationDelegate: 0x"),
                                        "guard attached after 1 attempt(s)"));
  EXPECT_EQ(webViewOf(bridge)->navigationDelegate(), TavroBackGuard::shared());
  // Success ends the timer. The 60 seconds that follow would have room for 30 more ticks, and the
  // log must still hold its three lines.
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);
  RunLoop::main().advance(60);
  EXPECT_EQ(guardLines().size(), 3u);
}

TEST_F(WatcherTest, CountsItsAttemptsUntilTheWebViewAppears) {
  auto scene = connectWindowScene();
  TavroBackGuard::startWatching("2026-10-16-night-guardA");
  RunLoop::main().advance(9);  // attempts 1 to 4 find nothing
  addWindow(scene, std::make_shared<BridgeViewController>());
  // Ten seconds in, the fifth tick is the first to run with the window present. The misses at 2,
  // 4, 6 and 8 seconds stay in the logged count.
  RunLoop::main().advance(1);
  EXPECT_EQ(guardLines().back(), "guard attached after 5 attempt(s)");
}

// The give-up schedule with every extra's word and log file; each extra's
// watcher is this one watcher.
class GiveUpTest : public WatcherTest, public ::testing::WithParamInterface<NativeExtraRow> {};

TEST_P(GiveUpTest, TwentyFailedAttemptsThenOneLineAndNoMoreTicks) {
  std::string file = GetParam().logFile;
  int lookups = 0;
  // A window whose root controller has no web view: every attempt walks it.
  addWindow(connectWindowScene(), std::make_shared<UIViewController>());
  // Starts the watcher directly with its four parts: the word used in its messages, the lookup,
  // the install step and the log. The install step must never run here; FAIL() returns from the
  // function it stands in, so it needs a lambda that returns void.
  startAttachmentWatcher({GetParam().attachmentWord,
                          [&](const std::shared_ptr<UIViewController>& c) {
                            // Only one root controller can be reached, so a pass makes one call
                            // and this count equals the number of attempts.
                            ++lookups;
                            return findWebViewControllersOnly(c);
                          },
                          [](const std::shared_ptr<WKWebView>&) { FAIL() << "nothing to install on"; },
                          [file](const std::string& message) { appendDiagnosticLine(file, message); }});

  // Ticks fall at 2, 4, up to 38 seconds, which makes 19 lookups. The twentieth is due at 40, and
  // nothing is logged until it has failed.
  RunLoop::main().advance(39.99);
  EXPECT_THAT(home.logMessages(file), IsEmpty());
  EXPECT_EQ(lookups, 19);
  RunLoop::main().advance(0.01);
  EXPECT_THAT(home.logMessages(file),
              ElementsAre(std::string("gave up attaching ") + GetParam().attachmentWord + " after 20 attempts"));
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);
  // Time for 30 more ticks: neither the lookup count nor the log may grow once the watcher has
  // given up.
  RunLoop::main().advance(60);
  EXPECT_EQ(lookups, 20);
  EXPECT_EQ(home.logMessages(file).size(), 1u);
}

// The word becomes the test's name suffix, so each row's word must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Targets, GiveUpTest, ::testing::ValuesIn(kNativeExtras),
                         [](const auto& info) { return std::string(info.param.attachmentWord); });

TEST_F(WatcherTest, GuardWatcherGivesUpInItsOwnLog) {
  TavroBackGuard::startWatching("2026-10-16-night-guardA");
  // No scene is connected, so the passes have no window to walk, yet each still counts as a failed
  // attempt: 20 ticks of 2 seconds make 40.
  RunLoop::main().advance(40);
  EXPECT_THAT(guardLines(), ElementsAre("build tag: 2026-10-16-night-guardA", "gave up attaching guard after 20 attempts"));
}

TEST_F(WatcherTest, TwoWatchersInQuickSuccessionBothAttachButInstallOnce) {
  auto bridge = std::make_shared<BridgeViewController>();
  addWindow(connectWindowScene(), bridge);
  TavroBackGuard::startWatching("2026-10-16-night-guardA-scene");
  RunLoop::main().advance(0.3);
  TavroBackGuard::startWatching("2026-10-16-night-guardA-scene-active");
  // The clock now stands at 2.3 seconds, which covers the first watcher's tick at 2.0 and the
  // second's at 2.3. Each watcher counts its own attempts, so both report 1, but only the first
  // pass logs an install.
  RunLoop::main().advance(2);
  EXPECT_THAT(guardLines(), ElementsAre("build tag: 2026-10-16-night-guardA-scene",
                                        "build tag: 2026-10-16-night-guardA-scene-active",
                                        StartsWith("guard installed, previous=<BridgeNavigationDelegate: 0x"),
                                        "guard attached after 1 attempt(s)", "guard attached after 1 attempt(s)"));
  // A second install would have added a second user script to the same web view.
  EXPECT_EQ(webViewOf(bridge)->configuration()->userContentController()->userScripts().size(), 1u);
}

TEST_F(WatcherTest, WalksSceneWindowsInOrderSkippingRootlessOnesThenTheDelegatesWindow) {
  auto first = connectWindowScene();
  UIApplication::sharedApplication().addConnectedScene(std::make_shared<UIScene>());  // not a window scene
  auto second = connectWindowScene();
  auto a = std::make_shared<UIViewController>();
  auto b = std::make_shared<UIViewController>();
  auto c = std::make_shared<UIViewController>();
  auto d = std::make_shared<UIViewController>();
  addWindow(first, nullptr);
  addWindow(first, a);
  addWindow(first, b);
  addWindow(second, c);
  auto appDelegate = std::make_shared<AppDelegate>();
  // Built without a scene, so this window can be reached only through the application delegate.
  appDelegate->window = std::make_shared<UIWindow>();
  appDelegate->window->setRootViewController(d);
  UIApplication::sharedApplication().setDelegate(appDelegate);

  std::vector<std::shared_ptr<UIViewController>> visited;
  // The lookup notes each controller it is handed and answers null, so no find can end the walk
  // early and the whole order is recorded.
  AttachmentTarget recorder{"guard",
                            [&](const std::shared_ptr<UIViewController>& controller) {
                              visited.push_back(controller);
                              return std::shared_ptr<WKWebView>();
                            },
                            [](const std::shared_ptr<WKWebView>&) {}, [](const std::string&) {}};
  // Runs one pass at once, without a timer, and returns false because no web view was found.
  EXPECT_FALSE(installAll(recorder));
  // The window without a root causes no lookup call. Then come a and b in the order they were
  // added to the first scene, c from the second scene, and d from the delegate's window last.
  EXPECT_THAT(visited, ElementsAre(a, b, c, d));
  EXPECT_THAT(guardLines(), IsEmpty()) << "the walk writes nothing";
}

TEST_F(WatcherTest, FirstWebViewInWindowOrderWins) {
  auto scene = connectWindowScene();
  auto plain = std::make_shared<UIViewController>();
  auto firstBridge = std::make_shared<BridgeViewController>();
  auto laterBridge = std::make_shared<BridgeViewController>();
  addWindow(scene, nullptr);
  addWindow(scene, plain);
  addWindow(scene, firstBridge);
  addWindow(scene, laterBridge);

  // The rootless window and the plain controller yield nothing, so the pass goes on to the third
  // window and stops there. The fourth window's web view must keep a navigation delegate other
  // than the guard.
  EXPECT_TRUE(TavroBackGuard::installAllForTesting());
  EXPECT_EQ(webViewOf(firstBridge)->navigationDelegate(), TavroBackGuard::shared());
  EXPECT_NE(webViewOf(laterBridge)->navigationDelegate(), TavroBackGuard::shared());
}

TEST_F(WatcherTest, FindsTheWebViewInTheApplicationDelegatesWindowAfterAllSceneWindows) {
  addWindow(connectWindowScene(), std::make_shared<UIViewController>());
  auto bridge = std::make_shared<BridgeViewController>();
  auto appDelegate = std::make_shared<AppDelegate>();
  appDelegate->window = std::make_shared<UIWindow>();
  appDelegate->window->setRootViewController(bridge);
  UIApplication::sharedApplication().setDelegate(appDelegate);

  TavroBackGuard::startWatching("2026-10-16-night-guardA");
  // A single tick is enough: the scene's window and the delegate's window are searched in the same
  // pass, so the log says 1 attempt.
  RunLoop::main().advance(2);
  EXPECT_EQ(guardLines().back(), "guard attached after 1 attempt(s)");
  EXPECT_EQ(webViewOf(bridge)->navigationDelegate(), TavroBackGuard::shared());
}

TEST_F(WatcherTest, AnApplicationDelegateOfAnotherClassHasNoWindowToSearch) {
  // It is a valid application delegate but not an AppDelegate, the class whose window member the
  // walk reads. The pass must end with false.
  class OtherDelegate : public UIResponder, public UIApplicationDelegate {};
  UIApplication::sharedApplication().setDelegate(std::make_shared<OtherDelegate>());
  EXPECT_FALSE(TavroBackGuard::installAllForTesting());
}

// The gesture lock on each kind of window it may be handed.
struct GestureCase {
  // Serves both as the test's name suffix and as the printed form of the row.
  const char* name;
  // The builder returns the window and may fill in the web view. Leaving it null tells the test
  // that there are no gestures to check.
  std::function<std::shared_ptr<UIWindow>(std::shared_ptr<WKWebView>&)> window;  // sets the web view it holds
  const char* line;
  // Read only when the builder set a web view; in the other rows its value has no effect.
  bool gesturesAfter;
};

void PrintTo(const GestureCase& c, std::ostream* out) { *out << c.name; }

// Shown, so the root controller's view is loaded as on the device.
std::shared_ptr<UIWindow> windowWithRoot(const std::shared_ptr<UIViewController>& root) {
  auto window = std::make_shared<UIWindow>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  return window;
}

class GestureLockTest : public WatcherTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(GestureLockTest, SwitchesTheSwipesOffOrSaysWhy) {
  std::shared_ptr<WKWebView> webView;
  // Held in a local so that the window and its controllers live through the call below.
  auto window = GetParam().window(webView);
  // Called directly rather than through a watcher, so the log holds this one line and no build
  // tag.
  TavroBackGuard::disableGestures(window);
  EXPECT_THAT(guardLines(), ElementsAre(GetParam().line));
  if (webView) {
    EXPECT_EQ(webView->allowsBackForwardNavigationGestures(), GetParam().gesturesAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GestureLockTest,
    ::testing::Values(
        GestureCase{"GesturesOn",
                    [](std::shared_ptr<WKWebView>& webView) {
                      auto bridge = std::make_shared<BridgeViewController>();
                      auto window = windowWithRoot(bridge);
                      webView = bridge->webView();
                      // Confirms that the swipes start switched on; otherwise finding them off
                      // afterwards would prove nothing.
                      EXPECT_TRUE(webView->allowsBackForwardNavigationGestures());
                      return window;
                    },
                    "gestures disabled on WKWebView", false},
        GestureCase{"AlreadyOff",
                    [](std::shared_ptr<WKWebView>& webView) {
                      auto bridge = std::make_shared<BridgeViewController>();
                      auto window = windowWithRoot(bridge);
                      webView = bridge->webView();
                      // Switched off beforehand, so the lock has nothing to change and must log
                      // its other message.
                      webView->setAllowsBackForwardNavigationGestures(false);
                      return window;
                    },
                    "gestures already disabled", false},
        GestureCase{"InAChildController",
                    [](std::shared_ptr<WKWebView>& webView) {
                      auto parent = std::make_shared<UIViewController>();
                      auto bridge = std::make_shared<BridgeViewController>();
                      parent->addChildViewController(bridge);
                      auto window = windowWithRoot(parent);
                      // Showing the window is for the parent's view; the child's is asked for
                      // here, before its web view is read.
                      bridge->view();
                      webView = bridge->webView();
                      return window;
                    },
                    "gestures disabled on WKWebView", false},
        GestureCase{"NoWindow", [](std::shared_ptr<WKWebView>&) { return std::shared_ptr<UIWindow>(); },
                    "disableGestures: no WKWebView", false},
        GestureCase{"NoRootController", [](std::shared_ptr<WKWebView>&) { return std::make_shared<UIWindow>(); },
                    "disableGestures: no WKWebView", false},
        GestureCase{"NoWebView",
                    [](std::shared_ptr<WKWebView>&) { return windowWithRoot(std::make_shared<UIViewController>()); },
                    "disableGestures: no WKWebView", false},
        // The guard's lookup looks at controllers' own views, not their subviews.
        GestureCase{"WebViewOnlyAmongSubviews",
                    [](std::shared_ptr<WKWebView>& webView) {
                      auto root = std::make_shared<UIViewController>();
                      webView = WKWebView::initWithFrame(UIScreenBounds, nullptr);
                      // Switched on by hand, so that finding it still on afterwards shows the lock
                      // never touched this web view.
                      webView->setAllowsBackForwardNavigationGestures(true);
                      root->view()->addSubview(webView);
                      return windowWithRoot(root);
                    },
                    "disableGestures: no WKWebView", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
