/*
 * Stands in for a web engine without drawing anything or running scripts. Loads and reloads wait
 * on the main queue, then navigate puts them to the navigation delegate, and commit carries out
 * those that are allowed. What belongs to one web view sits in its Page, while the cookies and the
 * staged evaluation failure are shared by all web views of the engine. Web views are held weakly
 * across the queue and the delegate's decision, since either can take longer than the view lives.
 */
#include "WebKit/HeadlessWebEngine.h"

#include <memory>

#include "Foundation/MainThread.h"
#include "Foundation/RunLoop.h"

namespace platform {

// The engine's record for one web view: documentScripts is replaced at each commit, while loads
// only grows.
struct HeadlessWebEngine::Page : WebEnginePage {
  using WebEnginePage::WebEnginePage;
  std::vector<std::string> documentScripts;
  std::size_t loads = 0;
};

HeadlessWebEngine* HeadlessWebEngine::active() { return WebEngine::currentAs<HeadlessWebEngine>(); }

std::unique_ptr<WebEnginePage> HeadlessWebEngine::makePage(WKWebView&) { return std::make_unique<Page>(*this); }

void HeadlessWebEngine::commit(WKWebView& webView, const std::string& url, WKNavigationType type) {
  webView.dispatchDidStart(key());
  auto& list = webView.mutableBackForwardList(key());
  // A history move arrives as a URL, so its direction must be worked out. With A behind and B
  // current, a step back to A makes A current and puts B ahead. A URL that is neither step is
  // pushed like a new visit, which drops the forward entries.
  if (type == WKNavigationType::BackForward) {
    switch (historyStepTo(list, url)) {
      case HistoryStep::Back: list.goBack(); break;
      case HistoryStep::Forward: list.goForward(); break;
      case HistoryStep::Neither: list.push(url); break;
    }
  } else if (type != WKNavigationType::Reload) {
    // A reload skips this and leaves the list as it was.
    list.push(url);
  }
  auto* page = pageOf<Page>(webView);
  // Cleared before the check, so that a document denied app content does not keep the scripts of
  // the one before it.
  page->documentScripts.clear();
  if (admitsAppContent(webView))
    for (const auto& script : webView.configuration()->userContentController()->userScripts())
      if (script.injectionTime == WKUserScriptInjectionTime::AtDocumentStart) page->documentScripts.push_back(script.source);
  // Counted before the finish is reported, so a delegate that reads the count then finds this load
  // included.
  ++page->loads;
  webView.dispatchDidFinish(key());
}

void HeadlessWebEngine::navigate(WKWebView& webView, const std::string& url, WKNavigationType type, bool newWindow) {
  WKNavigationAction action;
  action.navigationType = type;
  // An empty url becomes no URL at all. The delegate is still asked, but nothing is committed even
  // if it allows.
  action.request.URL = url.empty() ? std::nullopt : std::optional<std::string>(url);
  // A missing target frame is how a delegate recognises a request for a new window.
  if (!newWindow) action.targetFrame = WKFrameInfo{true};
  std::weak_ptr<WKWebView> weak = retain(webView);
  webView.dispatchNavigationAction(key(), action, [this, weak, url, type, newWindow](WKNavigationActionPolicy policy) {
    auto view = weak.lock();
    // A new-window request opens no window here: there is no UI delegate.
    if (!view || policy != WKNavigationActionPolicy::Allow || newWindow || url.empty()) return;
    commit(*view, url, type);
  });
}

Result<void> HeadlessWebEngine::pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                                               bool newWindow) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (!pageOf<Page>(webView)) return Failure{kAnotherEnginesWebView};
  // Unlike startLoad, this puts the navigation to the delegate at once, without a turn of the main
  // queue.
  navigate(webView, url, type, newWindow);
  return {};
}

Result<void> HeadlessWebEngine::evaluateForDeveloper(WKWebView&, const std::string&, DeveloperResult) {
  return Failure{"the headless engine runs no page scripts"};
}

void HeadlessWebEngine::startLoad(WKWebView& webView, const URLRequest& request) {
  std::weak_ptr<WKWebView> weak = retain(webView);
  // Taken out now, because the request may be gone when the block runs. A request without a URL
  // goes on as an empty string, which navigate never commits.
  auto url = request.URL.value_or("");
  DispatchQueue::main().async([this, weak, url] {
    if (auto view = weak.lock()) navigate(*view, url, WKNavigationType::Other, false);
  });
}

void HeadlessWebEngine::startReload(WKWebView& webView) {
  std::weak_ptr<WKWebView> weak = retain(webView);
  DispatchQueue::main().async([this, weak] {
    auto view = weak.lock();
    // The URL is read when the block runs, not when the reload was asked for, so a document
    // committed in between is the one reloaded. With no document there is nothing to do.
    if (!view || !view->URL()) return;
    navigate(*view, *view->URL(), WKNavigationType::Reload, false);
  });
}

void HeadlessWebEngine::runScript(WKWebView&, const std::string&, EvaluationCompletion completion) {
  // The script text is not looked at. The staged failure is read now, so changing it later does
  // not alter this evaluation's outcome.
  if (evaluationFailure_)
    completeLater(std::move(completion), std::nullopt,
                  webKitError(WKErrorCode::JavaScriptExceptionOccurred, *evaluationFailure_));
  else
    completeLater(std::move(completion), Value(), std::nullopt);
}

void HeadlessWebEngine::terminateWebContent(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (pageOf<Page>(webView)) webView.dispatchWebContentProcessDidTerminate(key());
}

std::vector<std::string> HeadlessWebEngine::documentScriptsForTesting(const WKWebView& webView) const {
  auto* page = pageOf<Page>(webView);
  return page ? page->documentScripts : std::vector<std::string>{};
}

std::size_t HeadlessWebEngine::documentLoadsForTesting(const WKWebView& webView) const {
  auto* page = pageOf<Page>(webView);
  return page ? page->loads : 0;
}

void HeadlessWebEngine::setEvaluationFailureForTesting(std::optional<std::string> description) {
  TAVRO_ASSERT_MAIN_THREAD();
  evaluationFailure_ = std::move(description);
}

WKBackForwardList& HeadlessWebEngine::backForwardListForTesting(WKWebView& webView) {
  return webView.mutableBackForwardList(key());
}

void HeadlessWebEngine::decideNavigationForTesting(WKWebView& webView, const WKNavigationAction& action,
                                                   std::function<void(WKNavigationActionPolicy)> decided) {
  // Only asks: whatever the answer, nothing is committed and the history stays put.
  webView.dispatchNavigationAction(key(), action, std::move(decided));
}

void HeadlessWebEngine::failNavigationForTesting(WKWebView& webView, const NSError& error) {
  webView.dispatchDidFail(key(), error);
}

void HeadlessWebEngine::readCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  // The answer holds the cookies as they are now; one stored before the block runs is not in it.
  auto snapshot = cookies_;
  DispatchQueue::main().async([completion = std::move(completion), snapshot] { completion(snapshot); });
}

void HeadlessWebEngine::storeCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  // Name, domain and path together identify a cookie. Within one domain, "a" for "/" and "a" for
  // "/x" are two entries, while a second "a" for "/" replaces the first one's value.
  bool replaced = false;
  for (auto& c : cookies_)
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) {
      c.value = cookie.value;
      replaced = true;
    }
  if (!replaced) cookies_.push_back(cookie);
  // The completion may be empty, and calling an empty std::function throws.
  if (completion) DispatchQueue::main().async(std::move(completion));
}

}  // namespace platform
