// Windows and window scenes: creation order, released windows, levels, and
// what makeKeyAndVisible does to the root view controller.
#include "UIKit/UIWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "UIKit/UIApplication.h"

namespace platform {
namespace {
using ::testing::ElementsAre;

TEST(UIWindowScene, ListsLiveWindowsInCreationOrder) {
  auto scene = std::make_shared<UIWindowScene>();
  auto first = UIWindow::initWithWindowScene(scene);
  auto second = UIWindow::initWithWindowScene(scene);
  auto third = UIWindow::initWithWindowScene(scene);
  EXPECT_THAT(scene->windows(), ElementsAre(first, second, third));
  EXPECT_EQ(second->windowScene(), scene);

  second.reset();  // the scene does not keep a window alive
  EXPECT_THAT(scene->windows(), ElementsAre(first, third));
  auto fourth = UIWindow::initWithWindowScene(scene);
  EXPECT_THAT(scene->windows(), ElementsAre(first, third, fourth));
}

TEST(UIApplication, ListsWindowsSceneBySceneInConnectionOrder) {
  auto& app = UIApplication::sharedApplication();
  auto sceneA = std::make_shared<UIWindowScene>(), sceneB = std::make_shared<UIWindowScene>();
  app.addConnectedScene(sceneA);
  app.addConnectedScene(std::make_shared<UIScene>());  // not a window scene: no windows
  app.addConnectedScene(sceneB);
  auto b1 = UIWindow::initWithWindowScene(sceneB);
  auto a1 = UIWindow::initWithWindowScene(sceneA);
  auto b2 = UIWindow::initWithWindowScene(sceneB);
  EXPECT_EQ(app.connectedScenes().size(), 3u);
  EXPECT_THAT(app.windows(), ElementsAre(a1, b1, b2));
}

TEST(UIWindow, LevelsStartNormalAndCanRiseAboveAlerts) {
  auto window = UIWindow::initWithWindowScene(std::make_shared<UIWindowScene>());
  EXPECT_EQ(window->windowLevel(), UIWindowLevelNormal);
  EXPECT_LT(UIWindowLevelNormal, UIWindowLevelAlert);
  window->setWindowLevel(UIWindowLevelAlert + 1);
  EXPECT_EQ(window->windowLevel(), UIWindowLevelAlert + 1);
}

TEST(UIWindow, MakeKeyAndVisibleShowsAndLoadsTheRootView) {
  auto scene = std::make_shared<UIWindowScene>();
  auto window = UIWindow::initWithWindowScene(scene);
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  EXPECT_TRUE(window->isHidden());
  EXPECT_FALSE(root->isViewLoaded()) << "a hidden window does not load its root view";
  EXPECT_FALSE(window->isKeyWindow());

  window->makeKeyAndVisible();
  EXPECT_FALSE(window->isHidden());
  ASSERT_TRUE(root->isViewLoaded());
  EXPECT_THAT(window->subviews(), ElementsAre(root->view()));
  EXPECT_EQ(root->view()->frame(), window->bounds());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(UIApplication::sharedApplication().keyWindow(), window);

  auto other = UIWindow::initWithWindowScene(scene);
  other->makeKeyAndVisible();
  EXPECT_TRUE(other->isKeyWindow());
  EXPECT_FALSE(window->isKeyWindow());
}

TEST(UIWindow, ANewRootReplacesTheShownView) {
  auto window = UIWindow::initWithWindowScene(std::make_shared<UIWindowScene>());
  auto first = std::make_shared<UIViewController>(), second = std::make_shared<UIViewController>();
  window->setRootViewController(first);
  window->makeKeyAndVisible();
  window->setRootViewController(second);
  EXPECT_EQ(window->rootViewController(), second);
  EXPECT_THAT(window->subviews(), ElementsAre(second->view()));
  EXPECT_EQ(first->view()->superview(), nullptr);
}

// The key window going away hands the key to the topmost visible window
// left in its scene: the highest level, the newest at one level; hidden
// windows and other scenes' windows are passed over.
TEST(UIWindow, HidingOrReleasingTheKeyWindowMakesTheTopmostVisibleOneKey) {
  auto& app = UIApplication::sharedApplication();
  auto scene = std::make_shared<UIWindowScene>(), other = std::make_shared<UIWindowScene>();
  auto main = UIWindow::initWithWindowScene(scene);
  auto sameLevel = UIWindow::initWithWindowScene(scene);
  auto hiddenAbove = UIWindow::initWithWindowScene(scene);
  hiddenAbove->setWindowLevel(UIWindowLevelAlert);
  auto elsewhere = UIWindow::initWithWindowScene(other);
  elsewhere->setWindowLevel(UIWindowLevelAlert + 5);
  main->makeKeyAndVisible();
  sameLevel->makeKeyAndVisible();
  elsewhere->makeKeyAndVisible();
  auto overlay = UIWindow::initWithWindowScene(scene);
  overlay->setWindowLevel(UIWindowLevelAlert + 1);
  overlay->makeKeyAndVisible();

  overlay->setHidden(true);
  EXPECT_EQ(app.keyWindow(), sameLevel);
  overlay->makeKeyAndVisible();
  overlay.reset();  // released while key, as the login overlay is
  EXPECT_EQ(app.keyWindow(), sameLevel);

  main->setHidden(true);  // not key: nothing changes
  EXPECT_EQ(app.keyWindow(), sameLevel);
  main->setHidden(false);
  sameLevel->setHidden(true);
  EXPECT_EQ(app.keyWindow(), main);
  main->setHidden(true);  // no visible window left in the scene
  EXPECT_EQ(app.keyWindow(), nullptr);
}

}  // namespace
}  // namespace platform
