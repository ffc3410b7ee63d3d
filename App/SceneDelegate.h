#pragma once
#include <memory>

#include "UIKit/UIWindow.h"

namespace tavro {

// Builds the scene's window around the shell's bridge controller, starts the
// native extras unless TAVRO_NO_NATIVE is "1", and routes scene events.
class SceneDelegate : public platform::UIWindowSceneDelegate {
 public:
  std::shared_ptr<platform::UIWindow> window;

  void sceneWillConnectToSession(const std::shared_ptr<platform::UIScene>& scene,
                                 const std::shared_ptr<platform::UISceneSession>& session,
                                 const platform::UISceneConnectionOptions& options) override;
  void sceneDidBecomeActive(const std::shared_ptr<platform::UIScene>& scene) override;
  void sceneDidEnterBackground(const std::shared_ptr<platform::UIScene>& scene) override;
  void sceneWillEnterForeground(const std::shared_ptr<platform::UIScene>& scene) override;
  void sceneOpenURLContexts(const std::shared_ptr<platform::UIScene>& scene,
                            const std::vector<platform::UIOpenURLContext>& contexts) override;
  void sceneContinueUserActivity(const std::shared_ptr<platform::UIScene>& scene,
                                 const platform::NSUserActivity& activity) override;

  // On unless the environment holds TAVRO_NO_NATIVE equal to "1"; read anew each time.
  static bool nativeExtrasEnabled();
};

}  // namespace tavro
