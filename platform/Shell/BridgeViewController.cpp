#include "Shell/BridgeViewController.h"

#include "Foundation/FileManager.h"

namespace platform {

std::shared_ptr<UIView> BridgeViewController::loadView() {
  webView_ = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  webView_->setNavigationDelegate(navigationDelegate_);
  // The shell lets the user swipe through history; the host turns that off.
  webView_->setAllowsBackForwardNavigationGestures(true);
  return webView_;
}

void BridgeViewController::viewDidLoad() {
  auto resources = Bundle::mainBundle().resourcePath();
  if (!resources) return;
  webView_->loadRequest({URL::fileURLWithPath(*resources + "/public/index.html").absoluteString()});
}

}  // namespace platform
