#pragma once
#include <memory>
#include <vector>

#include "UIKit/UIView.h"

namespace platform {

// Screen size of the simulated device, in points.
constexpr CGRect UIScreenBounds{0, 0, 390, 844};

class UIViewController : public UIResponder {
 public:
  // Reading the view loads it first (loadView, then viewDidLoad), as on the platform.
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  void presentViewController(const std::shared_ptr<UIViewController>& controller) { presented_ = controller; }

 protected:
  virtual std::shared_ptr<UIView> loadView() { return std::make_shared<UIView>(UIScreenBounds); }
  virtual void viewDidLoad() {}

 private:
  std::shared_ptr<UIView> view_;
  std::vector<std::shared_ptr<UIViewController>> children_;
  std::shared_ptr<UIViewController> presented_;
};

}  // namespace platform
