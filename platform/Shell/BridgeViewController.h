#pragma once
// The web-app shell: its bridge view controller hosts the web view and loads
// the web application (public/index.html of the resources); its own navigation
// delegate allows every navigation. The page is tavro-app://localhost/index.html.
#include <memory>

#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace platform {

class BridgeNavigationDelegate : public WKNavigationDelegate {
 public:
  bool respondsToSelector(std::string_view selector) const override {
    return selector == selectors::decidePolicyForNavigationAction;
  }
};

class BridgeViewController : public UIViewController {
 public:
  BridgeViewController() = default;
  std::shared_ptr<WKWebView> webView() const { return webView_; }

 protected:
  std::shared_ptr<UIView> loadView() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<WKWebView> webView_;
  std::shared_ptr<BridgeNavigationDelegate> navigationDelegate_ = std::make_shared<BridgeNavigationDelegate>();
};

}  // namespace platform
