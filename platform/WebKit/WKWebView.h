#pragma once
// The web view and the types around it. Everything the web view does goes
// through the web engine that made its page (WebKit/WebEngine.h); the web view
// keeps the state the host can read (delegate, back/forward list, user
// content, gestures). What only engines may do takes a WebEngineKey.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/NSError.h"
#include "Foundation/Value.h"
#include "UIKit/UIView.h"

namespace platform {

class WKWebView;
class WKUserContentController;
class WebEngine;
class WebEnginePage;
class WebDeviceControl;

// Proof that the caller is a web engine: only the seam makes one, and hands it
// to engines alone, so the host cannot reach the engine side of a web view.
class WebEngineKey {
  friend class WebEngine;
  friend class WebDeviceControl;
  WebEngineKey() = default;
};

inline constexpr char WKErrorDomain[] = "WKErrorDomain";
enum class WKErrorCode : long {
  WebContentProcessTerminated = 2,
  JavaScriptExceptionOccurred = 4,
  JavaScriptResultTypeIsUnsupported = 5,
  JavaScriptAppBoundDomain = 14,
};

enum class NSURLRequestCachePolicy : std::uint64_t { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

struct URLRequest {
  std::optional<std::string> URL;  // absolute text; absent for a request without one
  NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval = 60;
};

struct WKFrameInfo {
  bool isMainFrame = true;
};

enum class WKNavigationType : std::int64_t {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

struct WKNavigationAction {
  WKNavigationType navigationType = WKNavigationType::Other;
  URLRequest request;
  std::optional<WKFrameInfo> targetFrame;  // absent for a new-window request
};

enum class WKNavigationActionPolicy : std::int64_t { Cancel = 0, Allow = 1 };

class WKNavigation {};

struct WKBackForwardListItem {
  std::string URL;
};

class WKBackForwardList {
 public:
  std::optional<WKBackForwardListItem> currentItem() const { return current_; }
  std::optional<WKBackForwardListItem> backItem() const;
  // Oldest first, as the platform lists them.
  const std::vector<WKBackForwardListItem>& backList() const { return back_; }
  const std::vector<WKBackForwardListItem>& forwardList() const { return forward_; }

  // Engine side (reachable through WKWebView::mutableBackForwardList).
  void push(const std::string& url);
  bool goBack();
  bool goForward();
  void clear();

 private:
  std::optional<WKBackForwardListItem> current_;
  std::vector<WKBackForwardListItem> back_;
  std::vector<WKBackForwardListItem> forward_;
};

enum class WKUserScriptInjectionTime : std::int64_t { AtDocumentStart = 0, AtDocumentEnd = 1 };

struct WKUserScript {
  std::string source;
  WKUserScriptInjectionTime injectionTime = WKUserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
};

struct WKScriptMessage {
  std::string name;
  Value body;
  WKFrameInfo frameInfo;
  std::weak_ptr<WKWebView> webView;
};

class WKScriptMessageHandler : public virtual NSObject {
 public:
  virtual void userContentControllerDidReceiveScriptMessage(WKUserContentController& controller,
                                                            const WKScriptMessage& message) = 0;
};

class WKUserContentController {
 public:
  void addUserScript(const WKUserScript& script);
  const std::vector<WKUserScript>& userScripts() const { return scripts_; }
  // Held strongly, as the platform holds script-message handlers.
  void addScriptMessageHandler(const std::shared_ptr<WKScriptMessageHandler>& handler, const std::string& name);
  std::shared_ptr<WKScriptMessageHandler> handlerNamed(const std::string& name) const;
  std::vector<std::string> handlerNames() const;

  // Engine side: called when user content changes, so a live page can follow.
  void setOnChange(WebEngineKey, std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  std::function<void()> onChange_;
  std::vector<WKUserScript> scripts_;
  std::map<std::string, std::shared_ptr<WKScriptMessageHandler>> handlers_;
};

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
};

class WKHTTPCookieStore {
 public:
  // Every cookie, in the store's order; the callback runs on the main thread.
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion);
  void setCookie(const HTTPCookie& cookie, std::function<void()> completion = {});
};

class WKWebsiteDataStore {
 public:
  static std::shared_ptr<WKWebsiteDataStore> defaultDataStore();
  WKHTTPCookieStore& httpCookieStore() { return cookies_; }

 private:
  WKHTTPCookieStore cookies_;
};

class WKWebViewConfiguration {
 public:
  WKWebViewConfiguration();
  std::shared_ptr<WKUserContentController> userContentController() const { return userContentController_; }
  std::shared_ptr<WKWebsiteDataStore> websiteDataStore() const { return dataStore_; }

  // On: user scripts, script messages and evaluations reach only documents of
  // the app-bound origin (WebKit/AppBoundDomains.h); a script message from any
  // other document is dropped and an evaluation there fails with
  // JavaScriptAppBoundDomain. Set before the web view is made.
  bool limitsNavigationsToAppBoundDomains() const { return limitsToAppBound_; }
  void setLimitsNavigationsToAppBoundDomains(bool on) { limitsToAppBound_ = on; }
  // Values every app-bound document finds as window.tavro.NAME at its start,
  // before any user script; kept out of the user scripts, so no listing of
  // them shows the values. Set before the web view is made.
  const Value::Dictionary& appDocumentGlobals() const { return appGlobals_; }
  void setAppDocumentGlobal(const std::string& name, Value value) { appGlobals_[name] = std::move(value); }

 private:
  std::shared_ptr<WKUserContentController> userContentController_;
  std::shared_ptr<WKWebsiteDataStore> dataStore_;
  bool limitsToAppBound_ = false;
  Value::Dictionary appGlobals_;
};

namespace selectors {
inline constexpr std::string_view decidePolicyForNavigationAction = "webView:decidePolicyForNavigationAction:decisionHandler:";
inline constexpr std::string_view didStartProvisionalNavigation = "webView:didStartProvisionalNavigation:";
inline constexpr std::string_view didFinishNavigation = "webView:didFinishNavigation:";
inline constexpr std::string_view didFailNavigation = "webView:didFailNavigation:withError:";
inline constexpr std::string_view webContentProcessDidTerminate = "webViewWebContentProcessDidTerminate:";
}  // namespace selectors

// Optional callbacks: the web view calls only those the delegate responds to.
class WKNavigationDelegate : public virtual NSObject {
 public:
  virtual void webViewDecidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&,
                                                      std::function<void(WKNavigationActionPolicy)> decisionHandler) {
    decisionHandler(WKNavigationActionPolicy::Allow);
  }
  virtual void webViewDidStartProvisionalNavigation(WKWebView&, const WKNavigation*) {}
  virtual void webViewDidFinishNavigation(WKWebView&, const WKNavigation*) {}
  virtual void webViewDidFailNavigationWithError(WKWebView&, const WKNavigation*, const NSError&) {}
  virtual void webViewWebContentProcessDidTerminate(WKWebView&) {}
};

class WKWebView : public UIView {
 public:
  static std::shared_ptr<WKWebView> initWithFrame(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration);
  WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration);
  ~WKWebView() override;

  std::shared_ptr<WKWebViewConfiguration> configuration() const { return configuration_; }
  // Held weakly.
  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return delegate_.lock(); }
  void setNavigationDelegate(const std::shared_ptr<WKNavigationDelegate>& delegate);

  void loadRequest(const URLRequest& request);
  void reload();
  using EvaluationCompletion = std::function<void(std::optional<Value> result, std::optional<NSError> error)>;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {});

  const WKBackForwardList& backForwardList() const { return backForwardList_; }
  std::optional<std::string> URL() const;
  bool allowsBackForwardNavigationGestures() const { return gestures_; }
  void setAllowsBackForwardNavigationGestures(bool on);

  // Engine side: what the engine reports, dispatched to the delegate. The
  // decision handler reaches `decided` exactly once, whatever the delegate does
  // (a handler dropped without a call counts as cancel).
  void dispatchNavigationAction(WebEngineKey, const WKNavigationAction& action,
                                std::function<void(WKNavigationActionPolicy)> decided);
  void dispatchDidStart(WebEngineKey);
  void dispatchDidFinish(WebEngineKey);
  void dispatchDidFail(WebEngineKey, const NSError& error);
  void dispatchWebContentProcessDidTerminate(WebEngineKey);
  void dispatchScriptMessage(WebEngineKey, const std::string& name, const Value& body, WKFrameInfo frame);
  WKBackForwardList& mutableBackForwardList(WebEngineKey) { return backForwardList_; }
  // The page of the engine that made this web view; it lives as long as the
  // web view, so its clean-up is always its own engine's.
  WebEnginePage& enginePage(WebEngineKey) const { return *page_; }

 private:
  std::shared_ptr<WKWebViewConfiguration> configuration_;
  std::weak_ptr<WKNavigationDelegate> delegate_;
  WKBackForwardList backForwardList_;
  bool gestures_ = false;
  WKNavigation navigation_;
  std::unique_ptr<WebEnginePage> page_;
};

}  // namespace platform
