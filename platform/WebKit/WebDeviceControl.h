#pragma once
// What the device console asks of a web engine beyond what the host uses: the
// page doing something by itself (a navigation, its content process dying),
// the scripts the host evaluated, a message a page script posts, and a
// developer's own evaluation. Both engines take these; the console never asks
// which engine runs.
#include <functional>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/Value.h"
#include "WebKit/WKWebView.h"

namespace platform {

class WebDeviceControl {
 public:
  virtual ~WebDeviceControl() = default;
  // The installed engine, when it takes these commands.
  static WebDeviceControl* active();

  // A navigation the page starts (a click, a form, a history move, a new
  // window); a failure saying why not when the engine cannot start that one.
  virtual Result<void> pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                                      bool newWindow) = 0;
  virtual void terminateWebContent(WKWebView& webView) = 0;
  // What the host evaluated in the page, oldest first, whichever engine made it.
  std::vector<std::string> evaluatedScripts(const WKWebView& webView) const;
  // A message a script of the page posts to a handler, delivered as an engine
  // delivers one.
  static void postScriptMessage(WKWebView& webView, const std::string& name, const Value& body, bool mainFrame);
  // Runs a developer's script in the page, unrecorded. `done` gets the result
  // as JSON text ("undefined" for none) or the error's description; a
  // failure returned at once says the engine cannot run page scripts.
  using DeveloperResult = std::function<void(Result<std::string> json)>;
  virtual Result<void> evaluateForDeveloper(WKWebView& webView, const std::string& script, DeveloperResult done) = 0;
};

}  // namespace platform
