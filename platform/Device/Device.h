#pragma once
// The device: delivers what the platform would — launch and scenes, lifecycle
// events in the platform's order, audio-session notifications, memory
// warnings, background-task expiry, and what a page does in a web view. The
// desktop delivers its real events through it (focus, minimising, closing,
// low memory), the device console its typed ones. What only a simulation
// does (calls that fail, tasks refused) is SimulatedFailures.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WKWebView.h"

namespace platform {

// Which lifecycle events reach the application: the scene's, the
// application delegate's, or both (scene first). Depends on the app's manifest.
enum class LifecycleDelivery { Scene, Application, Both };

class Device {
 public:
  static Device& shared();

  void setLifecycleDelivery(LifecycleDelivery delivery) { delivery_ = delivery; }
  LifecycleDelivery lifecycleDelivery() const { return delivery_; }

  // Launch as the platform does: the delegate of the named class finishes
  // launching, a window scene connects, enters the foreground and becomes active.
  // `beforeScenes` runs in between: what only the scenes need (the desktop's
  // web engine) is set up there, so that what the delegate starts at launch
  // (the backend) does not wait for it.
  void launch(const std::string& delegateClassName, const std::function<void()>& beforeScenes = {});
  // Connects one more scene (a window scene unless told otherwise); returns it.
  std::shared_ptr<UIScene> connectScene(bool windowScene = true);

  void resignActive();
  void becomeActive();
  void enterBackground();   // resigns active first when active
  void enterForeground();   // then becomes active
  void terminate();         // will terminate

  // Audio notifications come on a thread that is not the main thread.
  void audioInterruption(std::optional<std::uint64_t> type);
  void audioRouteChange(std::optional<std::uint64_t> reason);
  void audioMediaServicesReset();

  void memoryWarning();
  void expireBackgroundTask();

  // The main page's web view: the first one under the first window scene's
  // first normal-level window.
  std::shared_ptr<WKWebView> mainWebView() const;
  // `stored` runs on the main thread once the cookie store holds it.
  void addCookie(const HTTPCookie& cookie, std::function<void()> stored = {});
  // A script message from the page's main frame or from a subframe.
  void postScriptMessage(WKWebView& webView, const std::string& channel, const Value& body, bool mainFrame);

 private:
  void deliverScene(void (*call)(UISceneDelegate&, const std::shared_ptr<UIScene>&));
  bool scenes() const { return delivery_ != LifecycleDelivery::Application; }
  bool applicationEvents() const { return delivery_ != LifecycleDelivery::Scene; }
  LifecycleDelivery delivery_ = LifecycleDelivery::Both;
};

}  // namespace platform
