/*
 * Sits between the web view and whichever engine renders it. One registry holds the current
 * engine; a new web view gets its page from that engine, and the page keeps a reference back to
 * it. Public calls check for the main thread, do the shared work and then hand over to the
 * engine's own hook. The device console's functions at the end reach the same pages and the web
 * view's dispatch without going through a hook.
 */
#include "WebKit/WebEngine.h"

#include "Foundation/MainThread.h"
#include "Foundation/NeverDestroyed.h"
#include "Foundation/RunLoop.h"
#include "WebKit/AppBoundDomains.h"
#include "WebKit/HeadlessWebEngine.h"
#include "WebKit/WebDeviceControl.h"

namespace platform {

struct WebEngine::Registry {
  Registry(std::unique_ptr<WebEngine> first, const void* type) : engine(std::move(first)), type(type) {}
  // Pages hold a plain reference to their engine, so a replaced engine moves to the list below
  // instead of being destroyed.
  std::unique_ptr<WebEngine> engine;
  const void* type;
  std::vector<std::unique_ptr<WebEngine>> replaced;
};

WebEngine::Registry& WebEngine::registry() {
  static NeverDestroyed<Registry> registry(std::make_unique<HeadlessWebEngine>(), &typeTag<HeadlessWebEngine>);
  return registry.get();
}

WebEngine& WebEngine::current() { return *registry().engine; }
const void* WebEngine::currentType() { return registry().type; }

void WebEngine::installAs(std::unique_ptr<WebEngine> engine, const void* type) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto& r = registry();
  // The old engine has to be moved out first: assigning over it would destroy it while its pages
  // still refer to it. The type changes along with the engine because currentAs casts on the
  // strength of it.
  r.replaced.push_back(std::move(r.engine));
  r.engine = std::move(engine);
  r.type = type;
}

std::unique_ptr<WebEnginePage> WebEngine::attach(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  return current().makePage(webView);
}

// A web view's last owner may let it go on another thread (a completion that
// held it, a runtime callback); its engine's clean-up still runs on the main
// thread, where the engine's state lives.
void WebEngine::detach(std::unique_ptr<WebEnginePage> page) {
  if (isMainThread()) return;
  // A shared_ptr keeps the lambda copyable, which a captured unique_ptr would not. It is moved
  // into the lambda, so this thread keeps no reference that could turn out to be the last.
  std::shared_ptr<WebEnginePage> held(std::move(page));
  DispatchQueue::main().async([held = std::move(held)] {});
}

void WebEngine::load(WKWebView& webView, const URLRequest& request) {
  TAVRO_ASSERT_MAIN_THREAD();
  startLoad(webView, request);
}

void WebEngine::reload(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  startReload(webView);
}

void WebEngine::evaluate(WKWebView& webView, const std::string& script, EvaluationCompletion completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  // Recorded before the check below, so a refused script is in the record too.
  webView.enginePage(key()).evaluated_.push_back(script);
  // What the host hands a page (a session, a pause) is for the app's own
  // document, never for whatever else the view may hold.
  if (!admitsAppContent(webView)) {
    completeLater(std::move(completion), std::nullopt,
                  webKitError(WKErrorCode::JavaScriptAppBoundDomain, kNotAppBound));
    return;
  }
  runScript(webView, script, std::move(completion));
}

// With the limit on, a view that has no committed URL yet is refused as well.
bool WebEngine::admitsAppContent(const WKWebView& webView) const {
  if (!webView.configuration()->limitsNavigationsToAppBoundDomains()) return true;
  auto url = committedURL(webView);
  return url && isAppBoundURL(*url);
}

void WebEngine::gesturesChanged(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  applyGestures(webView);
}

void WebEngine::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  readCookies(std::move(completion));
}

void WebEngine::setCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  storeCookie(cookie, std::move(completion));
}

std::shared_ptr<WKWebView> WebEngine::retain(WKWebView& webView) {
  return std::dynamic_pointer_cast<WKWebView>(webView.weak_from_this().lock());
}

// Looks one step each way: with a forward list of D, E, a move to D is Forward and one to E is
// Neither. Back wins when both neighbours have the same URL.
WebEngine::HistoryStep WebEngine::historyStepTo(const WKBackForwardList& list, const std::string& url) {
  if (list.backItem() && list.backItem()->URL == url) return HistoryStep::Back;
  if (!list.forwardList().empty() && list.forwardList().front().URL == url) return HistoryStep::Forward;
  return HistoryStep::Neither;
}

NSError webKitError(WKErrorCode code, std::string description) {
  return NSError{WKErrorDomain, static_cast<long>(code), std::move(description)};
}

// An empty completion queues nothing.
void WebEngine::completeLater(EvaluationCompletion completion, std::optional<Value> result, std::optional<NSError> error) {
  if (!completion) return;
  DispatchQueue::main().async([completion = std::move(completion), result = std::move(result),
                               error = std::move(error)]() mutable { completion(std::move(result), std::move(error)); });
}

WebDeviceControl* WebDeviceControl::active() { return WebEngine::current().deviceControl(); }

std::vector<std::string> WebDeviceControl::evaluatedScripts(const WKWebView& webView) const {
  return webView.enginePage(WebEngineKey{}).evaluatedScripts();
}

void WebDeviceControl::postScriptMessage(WKWebView& webView, const std::string& name, const Value& body, bool mainFrame) {
  TAVRO_ASSERT_MAIN_THREAD();
  webView.dispatchScriptMessage(WebEngineKey{}, name, body, WKFrameInfo{mainFrame});
}

}  // namespace platform
