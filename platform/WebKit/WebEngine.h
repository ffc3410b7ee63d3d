#pragma once
// The seam between the web view and what renders it: a headless engine for
// tests and machines without a display, and a real one where there is. A web
// view reaches its engine only through here, and what every engine does alike
// (the main-thread rule, the record of evaluated scripts, the history step,
// the error codes) is done here once; an engine fills in the protected hooks.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Foundation/NSError.h"
#include "Foundation/Value.h"
#include "WebKit/WKWebView.h"

namespace platform {

class WebEngine;
class WebDeviceControl;

// An error of the platform's web view domain.
NSError webKitError(WKErrorCode code, std::string description);

// One web view's state inside the engine that made it. Each engine derives
// its own page type; that type's destructor is the engine's clean-up for the
// web view, so it runs whichever engine is installed when the view goes.
class WebEnginePage {
 public:
  explicit WebEnginePage(WebEngine& engine) : engine_(engine) {}
  virtual ~WebEnginePage() = default;
  WebEnginePage(const WebEnginePage&) = delete;
  WebEnginePage& operator=(const WebEnginePage&) = delete;

  WebEngine& engine() const { return engine_; }
  // What the host evaluated in the page, oldest first.
  const std::vector<std::string>& evaluatedScripts() const { return evaluated_; }

 private:
  friend class WebEngine;
  WebEngine& engine_;
  std::vector<std::string> evaluated_;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  WebEngine() = default;
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // The engine later web views are made with: the headless one until another
  // is installed.
  static WebEngine& current();
  // Makes `engine` the current one. The engine it replaces is kept, since the
  // web views it made still have their pages on it.
  template <class Engine>
  static Engine& install(std::unique_ptr<Engine> engine) {
    static_assert(std::is_base_of_v<WebEngine, Engine>);
    Engine& installed = *engine;
    installAs(std::move(engine), &typeTag<Engine>);
    return installed;
  }
  // The current engine when it was installed as an `Engine`, else null.
  template <class Engine>
  static Engine* currentAs() {
    return currentType() == &typeTag<Engine> ? static_cast<Engine*>(&current()) : nullptr;
  }

  // The device console's controls, when this engine takes them.
  virtual WebDeviceControl* deviceControl() { return nullptr; }

 protected:
  using EvaluationCompletion = WKWebView::EvaluationCompletion;

  static WebEngineKey key() { return {}; }
  // The page of `webView` when this engine made it (each engine makes pages
  // of one type only), else null.
  template <class Page>
  Page* pageOf(const WKWebView& webView) const {
    WebEnginePage& page = webView.enginePage(key());
    return &page.engine() == this ? static_cast<Page*>(&page) : nullptr;
  }
  static std::shared_ptr<WKWebView> retain(WKWebView& webView);
  // Why a console command refuses a web view another engine made.
  static constexpr char kAnotherEnginesWebView[] = "the web view belongs to another engine";
  // Why an evaluation in a document outside the app fails.
  static constexpr char kNotAppBound[] = "JavaScript execution is not allowed outside the app's own documents";

  // Which way a history move to `url` goes from the current item.
  enum class HistoryStep { Back, Forward, Neither };
  static HistoryStep historyStepTo(const WKBackForwardList& list, const std::string& url);
  // Completes an evaluation from the main queue, later, as evaluations do.
  static void completeLater(EvaluationCompletion completion, std::optional<Value> result, std::optional<NSError> error);

  // What each engine fills in; all are called on the main thread. A
  // page-taking hook gets only web views this engine made.
  virtual std::unique_ptr<WebEnginePage> makePage(WKWebView& webView) = 0;
  virtual void startLoad(WKWebView& webView, const URLRequest& request) = 0;
  virtual void startReload(WKWebView& webView) = 0;
  // The script is already in the page's record.
  virtual void runScript(WKWebView& webView, const std::string& script, EvaluationCompletion completion) = 0;
  virtual void applyGestures(WKWebView& webView) { (void)webView; }
  virtual void readCookies(std::function<void(std::vector<HTTPCookie>)> completion) = 0;
  virtual void storeCookie(const HTTPCookie& cookie, std::function<void()> completion) = 0;
  // The URL of the document the view holds now: committed, not one still
  // loading. The back/forward list's current item unless the engine knows better.
  virtual std::optional<std::string> committedURL(const WKWebView& webView) const { return webView.URL(); }
  // Whether app content (user scripts, messages, evaluations) may reach the
  // document the view holds now.
  bool admitsAppContent(const WKWebView& webView) const;

 private:
  friend class WKWebView;
  friend class WKHTTPCookieStore;
  struct Registry;
  static Registry& registry();
  static void installAs(std::unique_ptr<WebEngine> engine, const void* type);
  static const void* currentType();
  // One address per engine type, to know the installed engine's type
  // without asking the object.
  template <class Engine>
  static constexpr char typeTag = 0;

  static std::unique_ptr<WebEnginePage> attach(WKWebView& webView);
  static void detach(std::unique_ptr<WebEnginePage> page);
  void load(WKWebView& webView, const URLRequest& request);
  void reload(WKWebView& webView);
  void evaluate(WKWebView& webView, const std::string& script, EvaluationCompletion completion);
  void gesturesChanged(WKWebView& webView);
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion);
  void setCookie(const HTTPCookie& cookie, std::function<void()> completion);
};

}  // namespace platform
