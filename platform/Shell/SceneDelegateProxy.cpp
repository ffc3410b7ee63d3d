/*
 * Appends each scene callback it receives to one in-memory list, oldest first, held by a single
 * instance created on first use; it does nothing else with the scene.
 */
#include "Shell/SceneDelegateProxy.h"

#include "Foundation/NeverDestroyed.h"

namespace platform {

SceneDelegateProxy& SceneDelegateProxy::shared() {
  static NeverDestroyed<SceneDelegateProxy> proxy;
  return proxy.get();
}

void SceneDelegateProxy::sceneWillConnectToSession(const std::shared_ptr<UIScene>& scene,
                                                   const std::shared_ptr<UISceneSession>& session,
                                                   const UISceneConnectionOptions&) {
  // The event stores the scene's bare address, which does not keep the scene alive.
  events_.push_back({"willConnect", scene.get(), session ? session->role : ""});
}

void SceneDelegateProxy::sceneOpenURLContexts(const std::shared_ptr<UIScene>& scene,
                                              const std::vector<UIOpenURLContext>& contexts) {
  std::string urls;
  // URLs a:1 and b:2 become "a:1 b:2"; no contexts give an empty detail.
  for (const auto& c : contexts) urls += (urls.empty() ? "" : " ") + c.URL;
  events_.push_back({"openURLContexts", scene.get(), urls});
}

void SceneDelegateProxy::sceneContinueUserActivity(const std::shared_ptr<UIScene>& scene, const NSUserActivity& activity) {
  events_.push_back({"continueUserActivity", scene.get(), activity.activityType});
}

}  // namespace platform
