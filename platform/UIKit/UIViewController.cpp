/*
 * Creates a controller's view on first use and keeps the list of its children.
 */
#include "UIKit/UIViewController.h"

#include "Foundation/MainThread.h"

namespace platform {

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    view_ = loadView();
    // view_ is already set, so an override that calls view() gets it without loading again.
    viewDidLoad();
  }
  return view_;
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (child) children_.push_back(child);
}

}  // namespace platform
