#pragma once
// The shell's scene-delegate proxy: the shell sees the scene events it expects
// through its one shared instance, which records them.
#include <memory>
#include <string>
#include <vector>

#include "UIKit/UIWindow.h"

namespace platform {

class SceneDelegateProxy {
 public:
  static SceneDelegateProxy& shared();
  void sceneWillConnectToSession(const std::shared_ptr<UIScene>& scene, const std::shared_ptr<UISceneSession>& session,
                                 const UISceneConnectionOptions& options);
  void sceneOpenURLContexts(const std::shared_ptr<UIScene>& scene, const std::vector<UIOpenURLContext>& contexts);
  void sceneContinueUserActivity(const std::shared_ptr<UIScene>& scene, const NSUserActivity& activity);

  struct Event {
    std::string kind;  // "willConnect", "openURLContexts", "continueUserActivity"
    const UIScene* scene;
    std::string detail;
  };
  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

}  // namespace platform
