/*
 * Ties windows to their scene and chooses which one is key. A scene holds its windows weakly,
 * while a window owns its root controller. The controller's view enters the window when
 * makeKeyAndVisible runs, or at once if the window is already visible when the controller is set.
 * When the key window is hidden or destroyed, the choice is made again among the scene's other
 * windows.
 */
#include "UIKit/UIWindow.h"

#include "UIKit/UIApplication.h"
#include "Foundation/MainThread.h"

namespace platform {
namespace {
// The highest level wins; at one level, the window created last lies on top.
void makeTopmostVisibleWindowKey(const std::shared_ptr<UIWindowScene>& scene, const UIWindow* leaving) {
  // Stays null without a scene or another visible window, and null is then what the application
  // gets. Of windows at levels 0, 2000 and 2000, the third is chosen.
  std::shared_ptr<UIWindow> top;
  if (scene)
    for (const auto& window : scene->windows())
      if (window.get() != leaving && !window->isHidden() && (!top || window->windowLevel() >= top->windowLevel()))
        top = window;
  UIApplication::sharedApplication().setKeyWindow(top);
}
}  // namespace

std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (const auto& w : windows_)
    if (auto window = w.lock()) out.push_back(window);
  return out;
}

std::shared_ptr<UIWindow> UIWindow::initWithWindowScene(const std::shared_ptr<UIWindowScene>& scene) {
  auto window = std::make_shared<UIWindow>();
  window->scene_ = scene;
  if (scene) {
    // Entries of destroyed windows are cleared only here; windows() merely skips them.
    std::erase_if(scene->windows_, [](const auto& w) { return w.expired(); });
    scene->windows_.push_back(window);
  }
  notifyUIViewObserver();
  return window;
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& controller) {
  TAVRO_ASSERT_MAIN_THREAD();
  // isViewLoaded comes first because view() would load a view just to remove it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = controller;
  if (!isHidden()) installRootView();
  notifyUIViewObserver();
}

void UIWindow::installRootView() {
  if (!root_) return;
  auto view = root_->view();
  view->setFrame(bounds());
  // From now on the view follows the window: if 390 by 844 becomes 844 by 390, the view's width
  // grows by 454 and its height shrinks by 454.
  view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // This may run again with the view in place, and adding it anew would move it in front of the
  // window's other subviews.
  if (view->superview().get() != this) addSubview(view);
}

void UIWindow::makeKeyAndVisible() {
  TAVRO_ASSERT_MAIN_THREAD();
  setHidden(false);
  installRootView();
  UIApplication::sharedApplication().setKeyWindow(std::dynamic_pointer_cast<UIWindow>(shared_from_this()));
  notifyUIViewObserver();
}

UIWindow::~UIWindow() {
  if (UIApplication::sharedApplication().keyWindowIs(this)) makeTopmostVisibleWindowKey(scene_.lock(), this);
}

void UIWindow::setHidden(bool hidden) {
  TAVRO_ASSERT_MAIN_THREAD();
  UIView::setHidden(hidden);
  if (hidden && isKeyWindow()) makeTopmostVisibleWindowKey(scene_.lock(), this);
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow().get() == this; }

}  // namespace platform
