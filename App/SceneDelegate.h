#pragma once
#include <memory>

#include "UIKit/UIWindow.h"

namespace tavro {

class SceneDelegate : public platform::UIWindowSceneDelegate {
 public:
  std::shared_ptr<platform::UIWindow> window;
};

}  // namespace tavro
