#pragma once
// A view controller whose root view is the one given, loaded on first read as
// the platform loads a controller's view: for trees that put a view where a
// test needs it.
#include <memory>

#include "UIKit/UIViewController.h"

namespace tavro::testing {

class HostingController : public platform::UIViewController {
 public:
  explicit HostingController(std::shared_ptr<platform::UIView> root) : root_(std::move(root)) {}

 protected:
  std::shared_ptr<platform::UIView> loadView() override { return root_; }

 private:
  std::shared_ptr<platform::UIView> root_;
};

}  // namespace tavro::testing
