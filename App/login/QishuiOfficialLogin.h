#pragma once
// The Qishui sign-in: polls the backend's login flag, shows the login overlay
// while it reads true and this process's own backend holds the port, and hands
// a completed login's session cookies to the main page. It logs only when the
// port is not its backend's; the cookie header, the user's session, never.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/login/LoginBackend.h"
#include "App/shell/NativeExtra.h"
#include "Darwin/ListenerOwner.h"
#include "Foundation/NSObject.h"
#include "Foundation/RunLoop.h"
#include "UIKit/UIViewController.h"
#include "UIKit/UIWindow.h"
#include "WebKit/WKWebView.h"

namespace tavro {

class QishuiOfficialLogin : public platform::NSObject, public NativeExtra<QishuiOfficialLogin> {
 public:
  // The main page is found through controllers' own views only.
  static constexpr WebViewLookup kWebViewLookup = WebViewLookup::ControllersOnly;

  // Starts the 1.5 s flag watcher; a second call leaves the first in place.
  void startWatching();
  // The close button's action; also ends every hand-off.
  void closeTapped();
  // One tick of the cookie timer.
  void checkCookies();
  // Calls the main page's session function with the header.
  void inject(const std::string& cookieHeader);

  // Target-action: the close button reaches closeTapped under "closeTapped".
  bool respondsToSelector(std::string_view selector) const override;
  void performSelector(std::string_view selector) override;

  // Points the polls, the page and the port check at another server; the
  // next poll uses it.
  void useBackendForTesting(LoginBackend other);

 private:
  void present();
  // Whether the backend's port is held by this process; says once when not.
  bool backendIsOurOwn();

  // Main thread only.
  LoginBackend backend = LoginBackend::ofTheApp();
  std::shared_ptr<platform::UIWindow> overlay;
  std::shared_ptr<platform::Timer> timer;
  std::shared_ptr<platform::Timer> watchTimer;
  // Who was last found holding the port in our backend's place, already said.
  std::optional<platform::ListenerOwner> refusedHolder;
};

}  // namespace tavro
