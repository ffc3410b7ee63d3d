// The keeper's attachment watcher: it finds the web view anywhere in a root
// controller's view tree, installs the keeper once, and writes its lines to
// the playback log.
#include "App/playback/TavroPlaybackKeeper.h"
#include "UIKit/UIWindow.h"
#include "tests/App/playback/KeeperFixture.h"

namespace tavro::testing {
namespace {

using platform::RunLoop;

// With nothing stored by an earlier run, all three values are reported as nil.
const std::string kInstalled = "keeper installed; stored at=nil playing=nil pos=nil";

// The members are initialised before the constructor body, so root exists when the window takes
// it. The web view is loaded but stays outside the view tree until addNestedWebView() is called,
// which lets a test choose when it can be found.
class KeeperWatcher : public KeeperTest {
 protected:
  KeeperWatcher() {
    auto scene = std::dynamic_pointer_cast<platform::UIWindowScene>(platform::Device::shared().connectScene(true));
    window = platform::UIWindow::initWithWindowScene(scene);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }

  // Deep in the root view, where only the subview-searching lookup looks.
  void addNestedWebView() {
    auto container = std::make_shared<platform::UIView>(platform::UIScreenBounds);
    container->addSubview(webView);
    root->view()->addSubview(container);
  }

  std::shared_ptr<platform::UIViewController> root = std::make_shared<platform::UIViewController>();
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<platform::WKWebView> webView = makeWebView();
};

TEST_F(KeeperWatcher, InstallsOnANestedWebViewAtTheFirstTick) {
  addNestedWebView();
  TavroPlaybackKeeper::startWatching();

  RunLoop::main().advance(1.5);
  EXPECT_TRUE(lines().empty()) << "the first attempt comes 2 s after the start";
  RunLoop::main().advance(0.5);

  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, "keeper attached after 1 attempt(s)"}));
  EXPECT_EQ(Access::webView(keeper()), webView);
  // No timer may be left after success, or the watcher would go on searching.
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(KeeperWatcher, TwoWatchersBothAttachAndTheKeeperInstallsOnce) {
  addNestedWebView();
  TavroPlaybackKeeper::startWatching();
  TavroPlaybackKeeper::startWatching();
  RunLoop::main().advance(2);

  // Each watcher reports its own attachment, but the install line appears once.
  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, "keeper attached after 1 attempt(s)",
                                               "keeper attached after 1 attempt(s)"}));
  EXPECT_EQ(webView->configuration()->userContentController()->userScripts().size(), 2u);
}

TEST_F(KeeperWatcher, AWebViewThatAppearsLaterIsFoundAtTheNextTick) {
  TavroPlaybackKeeper::startWatching();
  RunLoop::main().advance(5);
  addNestedWebView();
  RunLoop::main().advance(1);

  // The attempts at 2 and 4 s find nothing; the view is added at 5 s, so the one at 6 s is the
  // third.
  EXPECT_EQ(lines(), (std::vector<std::string>{kInstalled, "keeper attached after 3 attempt(s)"}));
}

TEST_F(KeeperWatcher, GivesUpAfterTwentyAttempts) {
  TavroPlaybackKeeper::startWatching();
  // With attempts 2 s apart, 39.5 s covers nineteen of them and the twentieth falls at 40 s.
  RunLoop::main().advance(39.5);
  EXPECT_TRUE(lines().empty());
  RunLoop::main().advance(0.5);
  EXPECT_EQ(lines(), std::vector<std::string>{"gave up attaching keeper after 20 attempts"});
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);

  // Giving up is final: a view that appears afterwards is not picked up, and no further line is
  // written.
  addNestedWebView();
  RunLoop::main().advance(10);
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_FALSE(Access::webView(keeper()));
}

}  // namespace
}  // namespace tavro::testing
