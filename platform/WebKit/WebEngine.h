#pragma once
// The seam between the web view and what renders it: a headless engine for
// tests and machines without a display, and a real one where there is.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WebKit/WKWebView.h"

namespace platform {

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  static WebEngine& current();
  // Installs the engine all later web views use (the headless one by default).
  static void install(std::unique_ptr<WebEngine> engine);

  virtual void attach(WKWebView& webView) = 0;
  virtual void detach(WKWebView& webView) { (void)webView; }
  virtual void load(WKWebView& webView, const URLRequest& request) = 0;
  virtual void reload(WKWebView& webView) = 0;
  virtual void evaluate(WKWebView& webView, const std::string& script, WKWebView::EvaluationCompletion completion) = 0;
  virtual void gesturesChanged(WKWebView& webView) { (void)webView; }
  virtual void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) = 0;
  virtual void setCookie(const HTTPCookie& cookie, std::function<void()> completion) = 0;
};

}  // namespace platform
