/*
 * Finds the first web view under a controller by one of two depth-first walks. Both try the
 * controller itself, then its children, then whatever it presents, and return null when nothing
 * matches; they differ in whether a controller's subviews are searched.
 */
#include "App/shell/WebViewLookup.h"

namespace tavro {
using namespace platform;

std::shared_ptr<WKWebView> findWebViewControllersOnly(const std::shared_ptr<UIViewController>& controller) {
  if (!controller) return nullptr;
  // Only the controller's own view is tested, so a web view nested inside a plain view is missed
  // by this walk.
  if (auto web = std::dynamic_pointer_cast<WKWebView>(controller->view())) return web;
  for (const auto& child : controller->childViewControllers())
    if (auto web = findWebViewControllersOnly(child)) return web;
  if (auto presented = controller->presentedViewController()) return findWebViewControllersOnly(presented);
  return nullptr;
}

std::shared_ptr<WKWebView> findWebViewInSubviews(const std::shared_ptr<UIView>& view) {
  return firstViewOfType<WKWebView>(view);
}

std::shared_ptr<WKWebView> findWebViewSearchingSubviews(const std::shared_ptr<UIViewController>& controller) {
  if (!controller) return nullptr;
  auto view = controller->view();
  if (auto web = std::dynamic_pointer_cast<WKWebView>(view)) return web;
  // Subviews come before child controllers, so recursion matters for children whose views are not
  // under this one.
  if (auto web = findWebViewInSubviews(view)) return web;
  for (const auto& child : controller->childViewControllers())
    if (auto web = findWebViewSearchingSubviews(child)) return web;
  if (auto presented = controller->presentedViewController()) return findWebViewSearchingSubviews(presented);
  return nullptr;
}

std::shared_ptr<WKWebView> findWebView(WebViewLookup walk, const std::shared_ptr<UIViewController>& controller) {
  return walk == WebViewLookup::ControllersOnly ? findWebViewControllersOnly(controller)
                                                : findWebViewSearchingSubviews(controller);
}

}  // namespace tavro
