#pragma once
// The two walks that find the shell's web view from a view controller,
// depth-first, first hit wins.
#include <memory>

#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace tavro {

// Which walk an extra takes; each says which in its own declaration.
enum class WebViewLookup { ControllersOnly, SearchingSubviews };

// The controller's own view, then its children, then the presented controller.
std::shared_ptr<platform::WKWebView> findWebViewControllersOnly(const std::shared_ptr<platform::UIViewController>& controller);
// As above, but the controller's whole view tree is searched before its children.
std::shared_ptr<platform::WKWebView> findWebViewSearchingSubviews(const std::shared_ptr<platform::UIViewController>& controller);
std::shared_ptr<platform::WKWebView> findWebViewInSubviews(const std::shared_ptr<platform::UIView>& view);
// The named walk from the controller.
std::shared_ptr<platform::WKWebView> findWebView(WebViewLookup walk, const std::shared_ptr<platform::UIViewController>& controller);

}  // namespace tavro
