#include "Shell/BridgeViewController.h"

#include <algorithm>
#include <cctype>

#include "Foundation/FileManager.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"
#include "Shell/AppSchemeURL.h"
#include "Shell/BackendToken.h"
#include "UIKit/UIApplication.h"

namespace platform {

namespace {
std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return scheme;
}

bool isBlank(const std::string& url) {
  for (std::string_view blank : {"about:blank", "about:srcdoc"})
    if (url.compare(0, blank.size(), blank) == 0 &&
        (url.size() == blank.size() || url[blank.size()] == '?' || url[blank.size()] == '#'))
      return true;
  return false;
}
}  // namespace

AppWindowDestination appWindowDestination(const std::string& url) {
  if (isAppBoundURL(url) || isBlank(url)) return AppWindowDestination::InTheWindow;
  auto scheme = schemeOf(url);
  // A local file would replace the app with a document of the machine's
  // (a dropped song becomes a media document); the others are made by a
  // page, and the desktop has nothing to open them with.
  for (std::string_view local : {"file", "data", "blob", "javascript", "about", ""})
    if (scheme == local) return AppWindowDestination::Refused;
  return AppWindowDestination::Outside;
}

void BridgeNavigationDelegate::webViewDecidePolicyForNavigationAction(
    WKWebView& webView, const WKNavigationAction& action, std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  if (!action.request.URL) return decisionHandler(WKNavigationActionPolicy::Allow);
  const std::string& url = *action.request.URL;
  switch (appWindowDestination(url)) {
    case AppWindowDestination::InTheWindow: {
      if (action.targetFrame) return decisionHandler(WKNavigationActionPolicy::Allow);
      // There is one window: a new one for the app's own page is this view.
      std::weak_ptr<WKWebView> weak = std::dynamic_pointer_cast<WKWebView>(webView.shared_from_this());
      DispatchQueue::main().async([weak, url] {
        if (auto view = weak.lock()) view->loadRequest({url});
      });
      return decisionHandler(WKNavigationActionPolicy::Cancel);
    }
    case AppWindowDestination::Refused:
      NSLog("Tavro: platform: a " + schemeOf(url) + ": address is not shown in the app's window");
      return decisionHandler(WKNavigationActionPolicy::Cancel);
    case AppWindowDestination::Outside:
      // A frame of the app's page may show another site (it never gets the
      // bridge); the window itself never does.
      if (action.targetFrame && !action.targetFrame->isMainFrame) return decisionHandler(WKNavigationActionPolicy::Allow);
      UIApplication::sharedApplication().openURL(url);
      return decisionHandler(WKNavigationActionPolicy::Cancel);
  }
}

std::shared_ptr<UIView> BridgeViewController::loadView() {
  auto configuration = std::make_shared<WKWebViewConfiguration>();
  configuration->setLimitsNavigationsToAppBoundDomains(true);
  configuration->setAppDocumentGlobal("backendToken", Value(backendToken()));
  // Where the app's own backend listens, so that the page never guesses a
  // port another app may hold.
  if (auto port = Bundle::mainBundle().objectForInfoDictionaryKey("TavroBackendPort"); port && port->isInteger())
    configuration->setAppDocumentGlobal("backend", Value("http://127.0.0.1:" + std::to_string(port->integer())));
  if (prepareConfiguration) prepareConfiguration(*configuration);
  webView_ = WKWebView::initWithFrame(UIScreenBounds, configuration);
  webView_->setNavigationDelegate(navigationDelegate_);
  // The shell lets the user swipe through history; the host turns that off.
  webView_->setAllowsBackForwardNavigationGestures(true);
  return webView_;
}

// The web application is served from the resources' public/ folder under the
// app's own scheme, so that it has an origin of its own.
void BridgeViewController::viewDidLoad() {
  if (!Bundle::mainBundle().resourcePath()) return;
  webView_->loadRequest({std::string(kAppSchemeIndexURL)});
}

}  // namespace platform
