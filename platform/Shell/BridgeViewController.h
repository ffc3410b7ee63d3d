#pragma once
// The web-app shell: its bridge view controller hosts the web view and loads
// the web application (public/index.html of the resources). The window is the
// app's: its navigation delegate keeps every document in it the app's own,
// handing other addresses to the desktop. The page is
// tavro-app://localhost/index.html.
#include <functional>
#include <memory>

#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace platform {

// Where a navigation of the app's window may go.
enum class AppWindowDestination {
  InTheWindow,  // the app's own documents, and about:blank
  Refused,      // local files (a dropped file among them) and documents a page makes itself
  Outside,      // every other address: to the desktop's handler for its scheme
};
AppWindowDestination appWindowDestination(const std::string& url);

class BridgeNavigationDelegate : public WKNavigationDelegate {
 public:
  bool respondsToSelector(std::string_view selector) const override {
    return selector == selectors::decidePolicyForNavigationAction;
  }
  // The app's own documents load in the view (a new-window request for one
  // loads in this view, as there are no other windows); other addresses are
  // handed to the desktop; local files and page-made documents are refused.
  void webViewDecidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& action,
                                              std::function<void(WKNavigationActionPolicy)> decisionHandler) override;
};

class BridgeViewController : public UIViewController {
 public:
  BridgeViewController() = default;
  std::shared_ptr<WKWebView> webView() const { return webView_; }
  // Called with the web view's configuration before the web view is made, so
  // that what it adds reaches the first document.
  std::function<void(WKWebViewConfiguration&)> prepareConfiguration;

 protected:
  std::shared_ptr<UIView> loadView() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<WKWebView> webView_;
  std::shared_ptr<BridgeNavigationDelegate> navigationDelegate_ = std::make_shared<BridgeNavigationDelegate>();
};

}  // namespace platform
