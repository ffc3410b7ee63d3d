/*
 * Presents a web view to the app and leaves the work to an engine. Construction attaches a page,
 * and loads, reloads, evaluations and gesture changes go out through that page's engine, while
 * cookie calls go to whichever engine is current. The engine reports back through the dispatch
 * methods, which take a WebEngineKey and pass navigation events to the delegate and script
 * messages to the handler registered under their name. The back/forward list is moved from the
 * engine side and supplies the web view's URL.
 */
#include "WebKit/WKWebView.h"

#include <atomic>

#include "Foundation/MainThread.h"
#include "Foundation/NeverDestroyed.h"
#include "WebKit/WebEngine.h"

namespace platform {

std::optional<WKBackForwardListItem> WKBackForwardList::backItem() const {
  if (back_.empty()) return std::nullopt;
  return back_.back();
}

void WKBackForwardList::push(const std::string& url) {
  // The first push has no current item to keep, so the back list stays empty. With A behind, B
  // current and C ahead, pushing D leaves A and B behind, D current and nothing ahead.
  if (current_) back_.push_back(*current_);
  current_ = WKBackForwardListItem{url};
  forward_.clear();
}

bool WKBackForwardList::goBack() {
  if (back_.empty() || !current_) return false;
  // back_ has its nearest entry last and forward_ has its nearest first, hence the insertion at
  // the front. With A and B behind and C current, one step leaves A behind, B current and C ahead;
  // a second makes A current with B, then C ahead.
  forward_.insert(forward_.begin(), *current_);
  current_ = back_.back();
  back_.pop_back();
  return true;
}

bool WKBackForwardList::goForward() {
  if (forward_.empty() || !current_) return false;
  // The exact reverse of goBack: with A behind, B current and C ahead, the step leaves A and B
  // behind and C current.
  back_.push_back(*current_);
  current_ = forward_.front();
  forward_.erase(forward_.begin());
  return true;
}

void WKBackForwardList::clear() {
  current_.reset();
  back_.clear();
  forward_.clear();
}

void WKUserContentController::addUserScript(const WKUserScript& script) {
  TAVRO_ASSERT_MAIN_THREAD();
  scripts_.push_back(script);
  // Called after the script is in the list, so that a listener reading the scripts finds the new
  // one. The callback may be unset.
  if (onChange_) onChange_();
}

void WKUserContentController::addScriptMessageHandler(const std::shared_ptr<WKScriptMessageHandler>& handler,
                                                      const std::string& name) {
  TAVRO_ASSERT_MAIN_THREAD();
  // The platform refuses a second handler under one name.
  if (handlers_.count(name)) return;
  // The controller owns the handler. A handler that in turn owns the web view would close a circle
  // through the configuration and keep them all alive.
  handlers_[name] = handler;
  if (onChange_) onChange_();
}

std::shared_ptr<WKScriptMessageHandler> WKUserContentController::handlerNamed(const std::string& name) const {
  auto it = handlers_.find(name);
  // Null stands for an unknown name, which dispatchScriptMessage takes as a message to drop.
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> WKUserContentController::handlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

void WKHTTPCookieStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  WebEngine::current().getAllCookies(std::move(completion));
}

void WKHTTPCookieStore::setCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  WebEngine::current().setCookie(cookie, std::move(completion));
}

std::shared_ptr<WKWebsiteDataStore> WKWebsiteDataStore::defaultDataStore() {
  // Made on the first call and then shared by each configuration, since their constructor asks for
  // it here.
  static NeverDestroyed<std::shared_ptr<WKWebsiteDataStore>> store(std::make_shared<WKWebsiteDataStore>());
  return store.get();
}

WKWebViewConfiguration::WKWebViewConfiguration()
    : userContentController_(std::make_shared<WKUserContentController>()),
      dataStore_(WKWebsiteDataStore::defaultDataStore()) {}

std::shared_ptr<WKWebView> WKWebView::initWithFrame(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration) {
  return std::make_shared<WKWebView>(frame, std::move(configuration));
}

// Attached here, not in initWithFrame, so that subclasses made with this
// constructor have an engine page too.
WKWebView::WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration)
    : UIView(frame),
      configuration_(configuration ? std::move(configuration) : std::make_shared<WKWebViewConfiguration>()) {
  // configuration_ is set by now, with a default in place of null, so the engine can read it. No
  // shared_ptr owns the view yet, so shared_from_this cannot be used while the page is being
  // attached, and virtual calls do not reach a subclass.
  page_ = WebEngine::attach(*this);
}

// The page goes with the web view, through its own engine's clean-up, whatever
// engine is installed by now.
WKWebView::~WKWebView() { WebEngine::detach(std::move(page_)); }

void WKWebView::setNavigationDelegate(const std::shared_ptr<WKNavigationDelegate>& delegate) {
  TAVRO_ASSERT_MAIN_THREAD();
  delegate_ = delegate;
}

// Goes to the engine that made the page, not to the current one, so a web view stays with its
// engine after another is installed.
void WKWebView::loadRequest(const URLRequest& request) { page_->engine().load(*this, request); }
void WKWebView::reload() { page_->engine().reload(*this); }

void WKWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  page_->engine().evaluate(*this, script, std::move(completion));
}

std::optional<std::string> WKWebView::URL() const {
  // There is no URL while the list has no current item, as before the first push or after clear().
  if (auto item = backForwardList_.currentItem()) return item->URL;
  return std::nullopt;
}

void WKWebView::setAllowsBackForwardNavigationGestures(bool on) {
  TAVRO_ASSERT_MAIN_THREAD();
  gestures_ = on;
  // The flag is stored first, so an engine that reads it back during this call sees the new value.
  page_->engine().gesturesChanged(*this);
}

void WKWebView::dispatchNavigationAction(WebEngineKey, const WKNavigationAction& action,
                                         std::function<void(WKNavigationActionPolicy)> decided) {
  auto delegate = navigationDelegate();
  if (!delegate || !delegate->respondsToSelector(selectors::decidePolicyForNavigationAction)) {
    // A delegate that is absent or lacks this method means the navigation goes ahead, and the
    // engine's callback then runs before this call returns.
    decided(WKNavigationActionPolicy::Allow);
    return;
  }
  // Exactly one decision reaches the engine: a second call is ignored.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // std::function may copy the handler, so the flag is shared between the copies. exchange returns
  // the old value: the first call gets false and passes its policy on, later ones get true. Being
  // atomic, it lets one call through even if two threads answer together.
  auto handler = [once, decided = std::move(decided)](WKNavigationActionPolicy policy) {
    if (!once->exchange(true)) decided(policy);
  };
  delegate->webViewDecidePolicyForNavigationAction(*this, action, handler);
}

void WKWebView::dispatchDidStart(WebEngineKey) {
  // Delegate methods are optional, so the delegate is asked whether it has this one; if not, the
  // event is dropped.
  if (auto d = navigationDelegate(); d && d->respondsToSelector(selectors::didStartProvisionalNavigation))
    d->webViewDidStartProvisionalNavigation(*this, &navigation_);
}

void WKWebView::dispatchDidFinish(WebEngineKey) {
  if (auto d = navigationDelegate(); d && d->respondsToSelector(selectors::didFinishNavigation))
    d->webViewDidFinishNavigation(*this, &navigation_);
}

void WKWebView::dispatchDidFail(WebEngineKey, const NSError& error) {
  if (auto d = navigationDelegate(); d && d->respondsToSelector(selectors::didFailNavigation))
    d->webViewDidFailNavigationWithError(*this, &navigation_, error);
}

void WKWebView::dispatchWebContentProcessDidTerminate(WebEngineKey) {
  if (auto d = navigationDelegate(); d && d->respondsToSelector(selectors::webContentProcessDidTerminate))
    d->webViewWebContentProcessDidTerminate(*this);
}

void WKWebView::dispatchScriptMessage(WebEngineKey, const std::string& name, const Value& body, WKFrameInfo frame) {
  // Checked on receipt, against the document held now: a message from one
  // outside the app reaches no handler, whatever it claims.
  if (!page_->engine().admitsAppContent(*this)) return;
  auto controller = configuration_->userContentController();
  // The local shared_ptr keeps the handler alive through the call, whatever the call does to the
  // controller.
  auto handler = controller->handlerNamed(name);
  if (!handler) return;
  WKScriptMessage message{name, body, frame, std::dynamic_pointer_cast<WKWebView>(shared_from_this())};
  handler->userContentControllerDidReceiveScriptMessage(*controller, message);
}

}  // namespace platform
