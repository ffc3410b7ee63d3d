#pragma once
// The application delegate's own window, which attachment watchers search
// after every scene's windows. The host's delegate lives above the extras, so
// it offers the window through this base instead of the watchers knowing its
// class; a delegate that does not derive from it has no window to search.
#include <memory>

#include "UIKit/UIWindow.h"

namespace tavro {

class ApplicationWindowHolder {
 public:
  virtual ~ApplicationWindowHolder() = default;

  std::shared_ptr<platform::UIWindow> window;
};

}  // namespace tavro
