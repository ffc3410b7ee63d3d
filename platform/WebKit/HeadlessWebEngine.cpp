#include "WebKit/HeadlessWebEngine.h"

#include <memory>

#include "Foundation/RunLoop.h"

namespace platform {
namespace {
struct Page {
  std::vector<std::string> evaluated;
  std::vector<std::string> documentScripts;
  std::size_t loads = 0;
};
Page& page(const WKWebView& webView) { return *std::static_pointer_cast<Page>(webView.enginePage); }

std::weak_ptr<WKWebView> weakOf(WKWebView& webView) {
  return std::dynamic_pointer_cast<WKWebView>(webView.shared_from_this());
}
}  // namespace

struct EngineSlot {
  std::unique_ptr<WebEngine> engine = std::make_unique<HeadlessWebEngine>();
};
static EngineSlot& slot() {
  static auto* s = new EngineSlot;
  return *s;
}

WebEngine& WebEngine::current() { return *slot().engine; }
void WebEngine::install(std::unique_ptr<WebEngine> engine) { slot().engine = std::move(engine); }

HeadlessWebEngine* HeadlessWebEngine::active() { return dynamic_cast<HeadlessWebEngine*>(&WebEngine::current()); }
WebDeviceControl* WebDeviceControl::active() { return dynamic_cast<WebDeviceControl*>(&WebEngine::current()); }

void HeadlessWebEngine::attach(WKWebView& webView) { webView.enginePage = std::make_shared<Page>(); }

void HeadlessWebEngine::commit(WKWebView& webView, const std::string& url, WKNavigationType type) {
  webView.dispatchDidStart();
  auto& list = webView.mutableBackForwardList();
  if (type == WKNavigationType::BackForward) {
    if (list.backItem() && list.backItem()->URL == url) list.goBack();
    else if (!list.forwardList().empty() && list.forwardList().front().URL == url) list.goForward();
    else list.push(url);
  } else if (type != WKNavigationType::Reload) {
    list.push(url);
  }
  auto& p = page(webView);
  p.documentScripts.clear();
  for (const auto& script : webView.configuration()->userContentController()->userScripts())
    if (script.injectionTime == WKUserScriptInjectionTime::AtDocumentStart) p.documentScripts.push_back(script.source);
  ++p.loads;
  webView.dispatchDidFinish();
}

void HeadlessWebEngine::navigate(WKWebView& webView, const std::string& url, WKNavigationType type, bool newWindow) {
  WKNavigationAction action;
  action.navigationType = type;
  action.request.URL = url.empty() ? std::nullopt : std::optional<std::string>(url);
  if (!newWindow) action.targetFrame = WKFrameInfo{true};
  auto weak = weakOf(webView);
  webView.dispatchNavigationAction(action, [this, weak, url, type, newWindow](WKNavigationActionPolicy policy) {
    auto view = weak.lock();
    // A new-window request opens no window here: there is no UI delegate.
    if (!view || policy != WKNavigationActionPolicy::Allow || newWindow || url.empty()) return;
    commit(*view, url, type);
  });
}

std::optional<std::string> HeadlessWebEngine::pageNavigation(WKWebView& webView, const std::string& url,
                                                             WKNavigationType type, bool newWindow) {
  navigate(webView, url, type, newWindow);
  return std::nullopt;
}

std::optional<std::string> HeadlessWebEngine::evaluateForDeveloper(WKWebView&, const std::string&, DeveloperResult) {
  return "the headless engine runs no page scripts";
}

void HeadlessWebEngine::load(WKWebView& webView, const URLRequest& request) {
  auto weak = weakOf(webView);
  auto url = request.URL.value_or("");
  DispatchQueue::main().async([this, weak, url] {
    if (auto view = weak.lock()) navigate(*view, url, WKNavigationType::Other, false);
  });
}

void HeadlessWebEngine::reload(WKWebView& webView) {
  auto weak = weakOf(webView);
  DispatchQueue::main().async([this, weak] {
    auto view = weak.lock();
    if (!view || !view->URL()) return;
    navigate(*view, *view->URL(), WKNavigationType::Reload, false);
  });
}

void HeadlessWebEngine::evaluate(WKWebView& webView, const std::string& script, WKWebView::EvaluationCompletion completion) {
  page(webView).evaluated.push_back(script);
  auto failure = evaluationFailure_;
  DispatchQueue::main().async([completion = std::move(completion), failure] {
    if (!completion) return;
    if (failure) completion(std::nullopt, NSError{"WKErrorDomain", 4, *failure});
    else completion(Value(), std::nullopt);
  });
}

void HeadlessWebEngine::terminateWebContent(WKWebView& webView) { webView.dispatchWebContentProcessDidTerminate(); }

std::vector<std::string> HeadlessWebEngine::evaluatedScripts(const WKWebView& webView) const { return page(webView).evaluated; }
std::vector<std::string> HeadlessWebEngine::documentScripts(const WKWebView& webView) const { return page(webView).documentScripts; }
std::size_t HeadlessWebEngine::documentLoads(const WKWebView& webView) const { return page(webView).loads; }

void HeadlessWebEngine::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  auto snapshot = cookies_;
  DispatchQueue::main().async([completion = std::move(completion), snapshot] { completion(snapshot); });
}

void HeadlessWebEngine::setCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  bool replaced = false;
  for (auto& c : cookies_)
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) {
      c.value = cookie.value;
      replaced = true;
    }
  if (!replaced) cookies_.push_back(cookie);
  if (completion) DispatchQueue::main().async(std::move(completion));
}

}  // namespace platform
