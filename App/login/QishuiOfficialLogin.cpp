#include "App/login/QishuiOfficialLogin.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "App/login/LoginFlagBody.h"
#include "Darwin/ListenerOwner.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"
#include "Foundation/NSLog.h"
#include "Foundation/URLSession.h"
#include "Foundation/UTF8.h"
#include "Foundation/Value.h"
#include "UIKit/UIApplication.h"

namespace tavro {
using namespace platform;

namespace {

constexpr double kFlagPollInterval = 1.5;
constexpr double kCookieCheckInterval = 1.0;
constexpr double kLoginPageTimeout = 60;
constexpr char kHandOffPrefix[] = "window.__tavroQishuiSession && window.__tavroQishuiSession(";

bool isSessionCookieName(const std::string& name) {
  return name == "sessionid" || name == "sessionid_ss" || name == "sid_tt" || name == "sid_guard";
}

// The first connected window scene in the platform's order, whatever its state.
std::shared_ptr<UIWindowScene> firstWindowScene() {
  for (const auto& scene : UIApplication::sharedApplication().connectedScenes())
    if (auto windowScene = std::dynamic_pointer_cast<UIWindowScene>(scene)) return windowScene;
  return nullptr;
}

}  // namespace

bool QishuiOfficialLogin::respondsToSelector(std::string_view selector) const { return selector == "closeTapped"; }

void QishuiOfficialLogin::performSelector(std::string_view selector) {
  if (selector == "closeTapped") closeTapped();
}

void QishuiOfficialLogin::useBackendForTesting(LoginBackend other) {
  TAVRO_ASSERT_MAIN_THREAD();
  backend = std::move(other);
}

void QishuiOfficialLogin::startWatching() {
  TAVRO_ASSERT_MAIN_THREAD();
  if (watchTimer) return;
  auto self = std::static_pointer_cast<QishuiOfficialLogin>(shared_from_this());
  watchTimer = Timer::scheduledTimerWithTimeInterval(kFlagPollInterval, true, [self](Timer&) {
    // Every tick asks, whatever earlier polls or the overlay are doing; the
    // completion runs on the session's thread and touches nothing but the body.
    URLSession::sharedSession()
        .dataTaskWithURL(
            self->backend.flagURL(),
            [self](std::optional<std::string> body, long, std::optional<NSError>) {
              if (!body || !flagReadsTrue(*body)) return;
              DispatchQueue::main().async([self] { self->present(); });
            },
            kFlagBodyLimit)
        ->resume();
  });
}

void QishuiOfficialLogin::present() {
  // Runs on the main thread only, so this is the whole guard against a second overlay.
  TAVRO_ASSERT_MAIN_THREAD();
  if (overlay) return;
  if (!backendIsOurOwn()) return;
  auto scene = firstWindowScene();
  if (!scene) return;

  auto controller = std::make_shared<UIViewController>();
  auto root = controller->view();
  root->setBackgroundColor(UIColor::blackColor());

  auto webView = WKWebView::initWithFrame(root->bounds(), std::make_shared<WKWebViewConfiguration>());
  webView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  root->addSubview(webView);

  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle("关闭", UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setFrame(CGRectMake(16, 56, 88, 40));
  button->addTarget(shared_from_this(), "closeTapped", UIControlEventTouchUpInside);
  root->addSubview(button);

  auto window = UIWindow::initWithWindowScene(scene);
  window->setRootViewController(controller);
  window->setWindowLevel(UIWindowLevelAlert + 1);
  window->makeKeyAndVisible();
  overlay = window;

  webView->loadRequest(
      URLRequest{backend.loginPageURL(), NSURLRequestCachePolicy::UseProtocolCachePolicy, kLoginPageTimeout});

  auto self = std::static_pointer_cast<QishuiOfficialLogin>(shared_from_this());
  timer = Timer::scheduledTimerWithTimeInterval(kCookieCheckInterval, true, [self](Timer&) { self->checkCookies(); });
}

bool QishuiOfficialLogin::backendIsOurOwn() {
  // The login page takes the service's credentials and its session is handed
  // to the main page, so only the backend this process runs may open it.
  const auto owner = listenerOwner(backend.address, backend.port);
  if (owner == ListenerOwner::ThisProcess) {
    refusedHolder.reset();
    return true;
  }
  // Nothing listening now: whoever answered has gone, and there is no page to show.
  if (owner == ListenerOwner::Nobody || owner == refusedHolder) return false;
  // Said once per change, not on every poll of a flag that stays raised.
  refusedHolder = owner;
  NSLog((owner == ListenerOwner::AnotherProcess ? "Tavro: login: another process holds "
                                                : "Tavro: login: cannot tell which process holds ") +
        backend.hostAndPort() + "; the login flag is ignored");
  return false;
}

void QishuiOfficialLogin::closeTapped() {
  TAVRO_ASSERT_MAIN_THREAD();
  if (timer) timer->invalidate();
  timer.reset();
  if (overlay) overlay->setHidden(true);
  overlay.reset();
}

void QishuiOfficialLogin::checkCookies() {
  TAVRO_ASSERT_MAIN_THREAD();
  auto self = std::static_pointer_cast<QishuiOfficialLogin>(shared_from_this());
  WKWebsiteDataStore::defaultDataStore()->httpCookieStore().getAllCookies([self](std::vector<HTTPCookie> cookies) {
    std::string header;
    std::size_t kept = 0;
    for (const auto& cookie : cookies) {
      if (!isSessionCookieName(cookie.name) || cookie.domain.find("qishui") == std::string::npos) continue;
      if (kept++ > 0) header += "; ";
      header += cookie.name + "=" + cookie.value;
    }
    if (kept == 0) return;
    // The overlay closes after the page was called, whether or not a page was there.
    DispatchQueue::main().async([self, header = std::move(header)] {
      self->inject(header);
      self->closeTapped();
    });
  });
}

void QishuiOfficialLogin::inject(const std::string& cookieHeader) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto scene = firstWindowScene();
  if (!scene) return;
  // The main page's window is the first at the normal level; the overlay sits above it.
  std::shared_ptr<UIWindow> mainWindow;
  for (const auto& window : scene->windows()) {
    if (window->windowLevel() == UIWindowLevelNormal) {
      mainWindow = window;
      break;
    }
  }
  if (!mainWindow) return;
  auto root = mainWindow->rootViewController();
  if (!root) return;

  // The header travels as a JSON string literal: the writer's escapes keep
  // quotes, backslashes and line breaks in it from ending the string early.
  auto written = JSONSerialization::dataWithJSONObject(Value(Value::Array{Value(cookieHeader)}));
  if (!written || !isWellFormedUTF8(*written) || written->size() < 2) return;
  const std::string script = kHandOffPrefix + written->substr(1, written->size() - 2) + ");";

  auto webView = findWebView(root);
  if (!webView) return;
  // The session is for the app's own document only; the web view refuses to
  // hand it to any other, and that is said once, without the session.
  webView->evaluateJavaScript(script, [](std::optional<Value>, std::optional<NSError> error) {
    if (error && error->domain == WKErrorDomain && error->code == long(WKErrorCode::JavaScriptAppBoundDomain))
      NSLog("Tavro: login: the session was not handed over: the main view does not show the app");
  });
}

}  // namespace tavro
