#include "Shell/BridgeViewController.h"

#include "Foundation/FileManager.h"
#include "Shell/AppSchemeURL.h"

namespace platform {

std::shared_ptr<UIView> BridgeViewController::loadView() {
  webView_ = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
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
