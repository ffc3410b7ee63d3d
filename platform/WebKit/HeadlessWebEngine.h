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
  void attach(WKWebView& webView) override;
  void load(WKWebView& webView, const URLRequest& request) override;
  void reload(WKWebView& webView) override;
  void evaluate(WKWebView& webView, const std::string& script, WKWebView::EvaluationCompletion completion) override;
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) override;
  void setCookie(const HTTPCookie& cookie, std::function<void()> completion) override;

  // What the simulated device reads and drives.
  static HeadlessWebEngine* active();  // the installed engine when it is this one
  // A navigation the page starts (a click, a history move, a new window).
  void navigate(WKWebView& webView, const std::string& url, WKNavigationType type, bool newWindow);
  void terminateWebContent(WKWebView& webView) override;
  std::vector<std::string> evaluatedScripts(const WKWebView& webView) const override;
  std::optional<std::string> pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                                            bool newWindow) override;
  // Pages run no script here, so there is nothing to evaluate for a developer.
  std::optional<std::string> evaluateForDeveloper(WKWebView& webView, const std::string& script,
                                                  DeveloperResult done) override;
  // The user scripts the current document ran at its start, in order.
  std::vector<std::string> documentScripts(const WKWebView& webView) const;
  std::size_t documentLoads(const WKWebView& webView) const;
  // Later evaluations fail with this description (nothing: they succeed).
  void setEvaluationFailure(std::optional<std::string> description) { evaluationFailure_ = std::move(description); }

 private:
  void commit(WKWebView& webView, const std::string& url, WKNavigationType type);
  std::vector<HTTPCookie> cookies_;
  std::optional<std::string> evaluationFailure_;
};

}  // namespace platform
