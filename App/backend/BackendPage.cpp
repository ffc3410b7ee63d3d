#include "App/backend/BackendPage.h"

#include <memory>
#include <vector>

#include "App/backend/BackendStatus.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"

namespace tavro {
using namespace platform;

namespace {
// The settle function is the host's way in: the page itself is the app's, and
// settling its own promise gains it nothing. A promise nobody awaits is marked
// handled, so a rejection is no unhandled-rejection report in a page that
// ignores it.
constexpr char kScript[] = R"JS((() => {
  const tavro = window.tavro || (window.tavro = {});
  const post = (body) => window.webkit.messageHandlers.tavroBackend.postMessage(body);
  let settle;
  const ready = new Promise((resolve, reject) => {
    settle = (ok, reason) => (ok ? resolve() : reject(new Error(reason)));
  });
  ready.catch(() => {});
  Object.defineProperty(tavro, 'backendReady', { value: ready, enumerable: true });
  Object.defineProperty(tavro, 'restartApp', { value: () => { post('restart'); }, enumerable: true });
  Object.defineProperty(window, '__tavroBackendSettle', { value: settle });
  Object.defineProperty(window, '__tavroBackendEnded', {
    value: (detail) => window.dispatchEvent(new CustomEvent('tavro-backend-ended', { detail })),
  });
  // Said once the document has loaded: at document start the host's end of
  // the channel may not be listening yet in the new document.
  const hello = () => post('document');
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', hello, { once: true });
  else hello();
})();)JS";

std::function<void()>& restartHost() {
  static auto* restart = new std::function<void()>;
  return *restart;
}

std::string literal(const Value& value) { return JSONSerialization::dataWithJSONObject(value).value_or("null"); }

// What settles a document's promise now, or nothing while the backend starts.
// A backend that has ended is not there to be ready, whatever it was before.
std::string settleScript() {
  auto& status = BackendStatus::shared();
  if (status.end()) return "window.__tavroBackendSettle(false, " + literal(Value(status.end()->reason)) + ");";
  switch (status.phase()) {
    case BackendStatus::Phase::Starting: return {};
    case BackendStatus::Phase::Ready: return "window.__tavroBackendSettle(true);";
    case BackendStatus::Phase::Failed:
      return "window.__tavroBackendSettle(false, " + literal(Value(status.failure())) + ");";
  }
  return {};
}

class BackendPageChannel : public WKScriptMessageHandler {
 public:
  void userContentControllerDidReceiveScriptMessage(WKUserContentController&, const WKScriptMessage& message) override {
    TAVRO_ASSERT_MAIN_THREAD();
    if (!message.frameInfo.isMainFrame || !message.body.isString()) return;
    auto view = message.webView.lock();
    if (message.body.string() == "restart") {
      NSLog("Tavro: the page asked for a restart");
      // After the message's own turn: the restart ends this process's loop.
      if (restartHost()) DispatchQueue::main().async([] { restartHost()(); });
      return;
    }
    if (message.body.string() != "document" || !view) return;
    remember(view);
    if (auto script = settleScript(); !script.empty()) view->evaluateJavaScript(script);
  }

  // Every shown document hears of a change.
  void backendChanged() {
    auto settle = settleScript();
    const auto& end = BackendStatus::shared().end();
    std::string ended;
    if (end && !endAnnounced_) {
      endAnnounced_ = true;
      Value::Dictionary detail{{"code", Value(static_cast<std::int64_t>(end->code))}, {"reason", Value(end->reason)}};
      ended = "window.__tavroBackendEnded(" + literal(Value(detail)) + ");";
    }
    for (const auto& weak : views_)
      if (auto view = weak.lock()) view->evaluateJavaScript(settle + ended);
  }

 private:
  void remember(const std::shared_ptr<WKWebView>& view) {
    for (const auto& weak : views_)
      if (weak.lock() == view) return;
    views_.push_back(view);
  }
  std::vector<std::weak_ptr<WKWebView>> views_;
  bool endAnnounced_ = false;
};

std::shared_ptr<BackendPageChannel> channel() {
  static auto* shared = new std::shared_ptr<BackendPageChannel>([] {
    auto made = std::make_shared<BackendPageChannel>();
    BackendStatus::shared().addObserver([weak = std::weak_ptr<BackendPageChannel>(made)] {
      if (auto channel = weak.lock()) channel->backendChanged();
    });
    return made;
  }());
  return *shared;
}
}  // namespace

const char* backendPageScript() { return kScript; }

void setRestartHost(std::function<void()> restart) { restartHost() = std::move(restart); }

void prepareBackendPage(WKWebViewConfiguration& configuration) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto controller = configuration.userContentController();
  controller->addUserScript({kScript, WKUserScriptInjectionTime::AtDocumentStart, true});
  controller->addScriptMessageHandler(channel(), kBackendChannel);
}

}  // namespace tavro
