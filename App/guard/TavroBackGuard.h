#pragma once
// The navigation guard: sits in front of the shell's navigation delegate,
// logs navigations, leaves every decision to that delegate (or allows), and
// reloads the page when the web content process dies. Also starts the guard's
// attachment watchers and runs the gesture lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "App/shell/NativeExtra.h"
#include "UIKit/UIWindow.h"
#include "WebKit/WKWebView.h"

namespace tavro {

class TavroBackGuard : public platform::WKNavigationDelegate, public NativeExtra<TavroBackGuard> {
 public:
  static constexpr const char* kLogFile = kBackGuardLogFile;
  // The guard looks at controllers' own views only.
  static constexpr WebViewLookup kWebViewLookup = WebViewLookup::ControllersOnly;
  static constexpr const char* kAttachmentWord = "guard";

  // Puts the guard in front of the web view's current delegate; a web view
  // that already has the guard is left as it is.
  void install(const std::shared_ptr<platform::WKWebView>& on);
  // Writes "build tag: <tag>" and starts one guard watcher.
  static void startWatching(const std::string& buildTag);
  // One walk over every window; true when a web view was found and handed to install(on).
  static bool installAllForTesting();
  // Switches the back/forward swipe gestures off on the window's web view.
  static void disableGestures(const std::shared_ptr<platform::UIWindow>& in);

  bool respondsToSelector(std::string_view selector) const override;
  void webViewDecidePolicyForNavigationAction(
      platform::WKWebView& webView, const platform::WKNavigationAction& action,
      std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override;
  void webViewDidStartProvisionalNavigation(platform::WKWebView& webView, const platform::WKNavigation* navigation) override;
  void webViewDidFinishNavigation(platform::WKWebView& webView, const platform::WKNavigation* navigation) override;
  void webViewDidFailNavigationWithError(platform::WKWebView& webView, const platform::WKNavigation* navigation,
                                         const platform::NSError& error) override;
  void webViewWebContentProcessDidTerminate(platform::WKWebView& webView) override;

  // The delegate the web view had before the guard; never kept alive by it.
  std::weak_ptr<platform::WKNavigationDelegate> forward;
};

inline constexpr const char* kLastWebContentTerminationKey = "tavro.lastWebContentTermination";

}  // namespace tavro
