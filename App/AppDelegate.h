/*
 * Receives the application's lifecycle events and turns them into audio, backend, playback and web
 * view steps. Launch registers the interruption observer, which holds the delegate from then on.
 * The window is inherited and may be null, so the activation step checks it before searching for
 * the web view.
 */
#pragma once
#include <map>
#include <memory>
#include <string>

#include "App/shell/ApplicationWindow.h"
#include "Foundation/NotificationCenter.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WKWebView.h"

namespace tavro {

// The window it may hold (ApplicationWindowHolder::window) is searched by the
// extras' attachment watchers and gets the gesture step at each activation.
class AppDelegate : public platform::UIResponder,
                    public platform::UIApplicationDelegate,
                    public ApplicationWindowHolder {
 public:
  // Returns true in every case: neither a failed audio session nor a backend that did not start
  // stops the launch.
  bool applicationDidFinishLaunchingWithOptions(platform::UIApplication& application,
                                                const std::map<std::string, std::string>& options) override;
  void applicationWillResignActive(platform::UIApplication& application) override;
  void applicationDidEnterBackground(platform::UIApplication& application) override;
  void applicationWillEnterForeground(platform::UIApplication& application) override;
  void applicationDidBecomeActive(platform::UIApplication& application) override;
  void applicationWillTerminate(platform::UIApplication& application) override;
  std::shared_ptr<platform::UISceneConfiguration> configurationForConnectingSceneSession(
      platform::UIApplication& application, const std::shared_ptr<platform::UISceneSession>& session,
      const platform::UISceneConnectionOptions& options) override;

  static std::shared_ptr<platform::WKWebView> findWebView(const std::shared_ptr<platform::UIViewController>& controller);

 private:
  // Runs at launch and again after each interruption that ends, so it has to bear repeated calls.
  void configureAudioSession();
  void handleAudioInterruption(const platform::Notification& notification);
};

}  // namespace tavro
