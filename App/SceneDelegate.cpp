/*
 * Puts a window with the bridge controller on screen when a scene connects, then starts the memory
 * probe and, if enabled, the extras, and hands the connection to the shell's proxy last. Opened
 * URLs and user activities go straight to that proxy, while background and foreground events go to
 * the playback keeper.
 */
#include "App/SceneDelegate.h"

#include "App/NativeExtras.h"
#include "App/backend/BackendPage.h"
#include "App/guard/TavroBackGuard.h"
#include "App/memory/TavroMemoryProbe.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "Foundation/FileManager.h"
#include "Foundation/RunLoop.h"
#include "Shell/BridgeViewController.h"
#include "Shell/SceneDelegateProxy.h"

namespace tavro {
using namespace platform;

bool SceneDelegate::nativeExtrasEnabled() {
  // An unset variable is an empty optional, which differs from "1", so the extras are on; "0" or
  // "true" leaves them on as well.
  return ProcessInfo::processInfo().environmentValue("TAVRO_NO_NATIVE") != std::optional<std::string>("1");
}

void SceneDelegate::sceneWillConnectToSession(const std::shared_ptr<UIScene>& scene,
                                              const std::shared_ptr<UISceneSession>& session,
                                              const UISceneConnectionOptions& options) {
  auto windowScene = std::dynamic_pointer_cast<UIWindowScene>(scene);
  // A scene of another kind gets no window and no probe, and is not passed to the proxy.
  if (!windowScene) return;
  window = UIWindow::initWithWindowScene(windowScene);
  auto bridge = std::make_shared<BridgeViewController>();
  // Set before the controller becomes the root and is shown, because the page script and its
  // message channel must be in the configuration before the web view is made from it.
  bridge->prepareConfiguration = [](WKWebViewConfiguration& configuration) { prepareBackendPage(configuration); };
  window->setRootViewController(bridge);
  window->makeKeyAndVisible();

  bool nativeExtras = nativeExtrasEnabled();
  // The mode is recorded before the probe starts and outside the branch below, so both kinds of
  // run are marked.
  TavroMemoryProbe::shared()->recordMode(nativeExtras);
  TavroMemoryProbe::shared()->start();
  if (nativeExtras) {
    startNativeExtras(kSceneWillConnect);
    TavroBackGuard::disableGestures(window);
  }
  // Held weakly so that the delayed call does not keep the delegate alive; if the delegate is gone
  // after the two seconds, a null window is passed.
  std::weak_ptr<SceneDelegate> weakSelf = std::dynamic_pointer_cast<SceneDelegate>(shared_from_this());
  DispatchQueue::main().asyncAfter(2.0, [weakSelf] {
    auto self = weakSelf.lock();
    TavroBackGuard::disableGestures(self ? self->window : nullptr);
  });
  SceneDelegateProxy::shared().sceneWillConnectToSession(scene, session, options);
}

void SceneDelegate::sceneDidBecomeActive(const std::shared_ptr<UIScene>&) {
  // With the extras off the keeper is not called here either; sceneWillEnterForeground ends the
  // keep-alive without asking the switch.
  if (!nativeExtrasEnabled()) return;
  startNativeExtras(kSceneDidBecomeActive);
  TavroPlaybackKeeper::shared()->endKeepAlive("sceneDidBecomeActive");
}

void SceneDelegate::sceneDidEnterBackground(const std::shared_ptr<UIScene>&) {
  TavroPlaybackKeeper::shared()->beginKeepAliveIfPlaying("sceneDidEnterBackground");
}

void SceneDelegate::sceneWillEnterForeground(const std::shared_ptr<UIScene>&) {
  TavroPlaybackKeeper::shared()->endKeepAlive("sceneWillEnterForeground");
}

void SceneDelegate::sceneOpenURLContexts(const std::shared_ptr<UIScene>& scene, const std::vector<UIOpenURLContext>& contexts) {
  SceneDelegateProxy::shared().sceneOpenURLContexts(scene, contexts);
}

void SceneDelegate::sceneContinueUserActivity(const std::shared_ptr<UIScene>& scene, const NSUserActivity& activity) {
  SceneDelegateProxy::shared().sceneContinueUserActivity(scene, activity);
}

}  // namespace tavro
