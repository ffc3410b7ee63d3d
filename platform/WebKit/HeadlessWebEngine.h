#pragma once
// A deterministic engine without rendering: a load asks the navigation
// delegate, moves the back/forward list and reports start and finish; the user
// scripts are applied to each later main-frame document; evaluated scripts are
// recorded and complete on the main queue. Pages run no script of their own.
#include <optional>
#include <string>
#include <vector>

#include "WebKit/WebDeviceControl.h"
#include "WebKit/WebEngine.h"

namespace platform {

class HeadlessWebEngine : public WebEngine, public WebDeviceControl {
 public:
  // The current engine when it is this one.
  static HeadlessWebEngine* active();
  WebDeviceControl* deviceControl() override { return this; }

  // What the device console drives: a navigation the page starts (a click,
  // a history move, a new window), its content process dying.
  Result<void> pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                              bool newWindow) override;
  void terminateWebContent(WKWebView& webView) override;
  // Pages run no script here, so there is nothing to evaluate for a developer.
  Result<void> evaluateForDeveloper(WKWebView& webView, const std::string& script, DeveloperResult done) override;

  // The user scripts the current document ran at its start, in order.
  std::vector<std::string> documentScriptsForTesting(const WKWebView& webView) const;
  std::size_t documentLoadsForTesting(const WKWebView& webView) const;
  // Later evaluations fail with this description (nothing: they succeed).
  void setEvaluationFailureForTesting(std::optional<std::string> description);
  // The engine side of a web view, for tests that stage what a page would
  // report: its history, a navigation to decide, a failed load.
  WKBackForwardList& backForwardListForTesting(WKWebView& webView);
  void decideNavigationForTesting(WKWebView& webView, const WKNavigationAction& action,
                                  std::function<void(WKNavigationActionPolicy)> decided);
  void failNavigationForTesting(WKWebView& webView, const NSError& error);

 protected:
  std::unique_ptr<WebEnginePage> makePage(WKWebView& webView) override;
  void startLoad(WKWebView& webView, const URLRequest& request) override;
  void startReload(WKWebView& webView) override;
  void runScript(WKWebView& webView, const std::string& script, EvaluationCompletion completion) override;
  void readCookies(std::function<void(std::vector<HTTPCookie>)> completion) override;
  void storeCookie(const HTTPCookie& cookie, std::function<void()> completion) override;

 private:
  struct Page;
  void navigate(WKWebView& webView, const std::string& url, WKNavigationType type, bool newWindow);
  void commit(WKWebView& webView, const std::string& url, WKNavigationType type);
  std::vector<HTTPCookie> cookies_;
  std::optional<std::string> evaluationFailure_;
};

}  // namespace platform
