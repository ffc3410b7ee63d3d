/*
 * Stands between a web view and the navigation delegate it had before. install() keeps that
 * delegate in forward, a weak reference, takes its place and adds a script that gives new
 * main-frame documents the time of the last web content termination. Navigation callbacks then
 * lock forward and pass the event on where the old delegate implements it. A termination is
 * handled here alone: its time goes to the user defaults, where a later install() reads it, and
 * the page is reloaded. install() and the callbacks assert the main thread, so forward is used
 * without a mutex.
 */
#include "App/guard/TavroBackGuard.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "App/memory/TavroMemoryProbe.h"
#include "Foundation/Date.h"
#include "Foundation/MainThread.h"
#include "Foundation/UserDefaults.h"

namespace tavro {
using namespace platform;

namespace {
// Fixed notation keeps the number a plain decimal (never "1e+21"); without a
// precision, to_chars gives the shortest text that reads back to the same
// double. A whole number keeps one fractional zero.
std::string plainDecimal(double value) {
  char buffer[512];  // the longest fixed form of a double is under 330 characters
  // The buffer holds the longest result, so result.ec needs no check. to_chars writes no
  // terminating NUL; the string is bounded by result.ptr instead.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // 1700000000 prints as "1700000000" and becomes "1700000000.0", while 1700000000.25 already has
  // its point and stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string terminationScript(double secondsSince1970) {
  // NaN or an infinity would print as an unknown identifier and break the
  // script; such a stored value counts as "not a number", which reads as 0.
  if (!std::isfinite(secondsSince1970)) secondsSince1970 = 0;
  // With nothing stored the value is 0, and the page gets "window.__TAVRO_LAST_WC_TERMINATION =
  // 0.0;".
  return "window.__TAVRO_LAST_WC_TERMINATION = " + plainDecimal(secondsSince1970) + ";";
}

std::string urlOrNil(const std::optional<std::string>& url) { return url ? *url : "nil"; }

// Only a number counts; anything else stored under the key reads as 0.
double storedTermination() {
  auto stored = UserDefaults::standardUserDefaults().objectForKey(kLastWebContentTerminationKey);
  return stored && stored->isNumber() ? stored->number() : 0;
}
}  // namespace

void TavroBackGuard::install(const std::shared_ptr<WKWebView>& on) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (!on) return;
  auto previous = on->navigationDelegate();
  // Installing twice must stop here: going on would make forward point at the guard itself, losing
  // the real delegate, and add the user script a second time.
  if (previous.get() == this) return;
  forward = previous;
  // shared_from_this() needs the guard to be owned by a shared_ptr already. The old delegate has
  // to be read before this call replaces it.
  on->setNavigationDelegate(std::dynamic_pointer_cast<TavroBackGuard>(shared_from_this()));
  // The script text is built once, from the time stored at this moment, and runs before the page's
  // own scripts, in the main frame only.
  on->configuration()->userContentController()->addUserScript(
      WKUserScript{terminationScript(storedTermination()), WKUserScriptInjectionTime::AtDocumentStart, true});
  record("guard installed, previous=" + (previous ? previous->debugDescription() : std::string("nil")));
}

// The answer is the guard's own and does not depend on forward. It may therefore get callbacks the
// old delegate lacks, which is why the forwarding methods ask that delegate again before calling
// it.
bool TavroBackGuard::respondsToSelector(std::string_view selector) const {
  return selector == selectors::webContentProcessDidTerminate || selector == selectors::decidePolicyForNavigationAction ||
         selector == selectors::didStartProvisionalNavigation || selector == selectors::didFinishNavigation ||
         selector == selectors::didFailNavigation;
}

void TavroBackGuard::webViewDecidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& action,
                                                            std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto type = static_cast<std::int64_t>(action.navigationType);
  const auto& url = action.request.URL;
  // Plain loads of type other are too many to log; those with a fragment are
  // the in-page moves worth seeing.
  bool detail = type != static_cast<std::int64_t>(WKNavigationType::Other) ||
                (url && url->find('#') != std::string::npos);
  if (detail) {
    const auto& list = webView.backForwardList();
    auto current = list.currentItem();
    auto backTop = list.backItem();
    // An action without a target frame, such as one that opens a new window, is logged as
    // main=true.
    bool main = !action.targetFrame || action.targetFrame->isMainFrame;
    record("nav type=" + std::to_string(type) + " main=" + (main ? "true" : "false") + " url=" + urlOrNil(url) +
           " current=" + (current ? current->URL : std::string("nil")) +
           " backN=" + std::to_string(list.backList().size()) + " forwardN=" + std::to_string(list.forwardList().size()) +
           " backTop=" + (backTop ? backTop->URL : std::string("nil")));
  }
  if (action.navigationType == WKNavigationType::BackForward) record("observed backForward nav: " + urlOrNil(url));

  // The previous delegate's decision is final; it calls the handler itself.
  auto previous = forward.lock();
  // lock() gives null when there was no earlier delegate or it has since been destroyed, and the
  // navigation is then allowed. The comparison with this prevents endless recursion should forward
  // ever name the guard.
  if (previous && previous.get() != this && previous->respondsToSelector(selectors::decidePolicyForNavigationAction)) {
    // The handler is moved away here, so the return below matters: falling through would call an
    // emptied function and answer the same action twice.
    previous->webViewDecidePolicyForNavigationAction(webView, action, std::move(decisionHandler));
    return;
  }
  decisionHandler(WKNavigationActionPolicy::Allow);
}

void TavroBackGuard::webViewDidStartProvisionalNavigation(WKWebView& webView, const WKNavigation* navigation) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto previous = forward.lock();
  if (previous && previous.get() != this && previous->respondsToSelector(selectors::didStartProvisionalNavigation))
    previous->webViewDidStartProvisionalNavigation(webView, navigation);
}

void TavroBackGuard::webViewDidFinishNavigation(WKWebView& webView, const WKNavigation* navigation) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto previous = forward.lock();
  if (previous && previous.get() != this && previous->respondsToSelector(selectors::didFinishNavigation))
    previous->webViewDidFinishNavigation(webView, navigation);
}

void TavroBackGuard::webViewDidFailNavigationWithError(WKWebView& webView, const WKNavigation* navigation,
                                                       const NSError& error) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto previous = forward.lock();
  if (previous && previous.get() != this && previous->respondsToSelector(selectors::didFailNavigation))
    previous->webViewDidFailNavigationWithError(webView, navigation, error);
}

void TavroBackGuard::webViewWebContentProcessDidTerminate(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  TavroMemoryProbe::shared()->sample("webContentTerminated");
  // Stored before the reload is asked for, as seconds since 1970, the number storedTermination()
  // accepts.
  UserDefaults::standardUserDefaults().setDouble(Date::now().timeIntervalSince1970(), kLastWebContentTerminationKey);
  record("webContentProcessDidTerminate -> reload");
  webView.reload();
}

void TavroBackGuard::startWatching(const std::string& buildTag) {
  TAVRO_ASSERT_MAIN_THREAD();
  record("build tag: " + buildTag);
  startAttachmentWatcher(attachmentTarget());
}

bool TavroBackGuard::installAllForTesting() { return installAll(attachmentTarget()); }

void TavroBackGuard::disableGestures(const std::shared_ptr<UIWindow>& in) {
  TAVRO_ASSERT_MAIN_THREAD();
  std::shared_ptr<WKWebView> webView;
  if (in)
    if (auto root = in->rootViewController()) webView = findWebView(root);
  // A null window, a window without a root controller and a controller without a web view all end
  // here.
  if (!webView) {
    record("disableGestures: no WKWebView");
    return;
  }
  // The setting is read first only so that the log tells a real change from a repeated call.
  if (webView->allowsBackForwardNavigationGestures()) {
    webView->setAllowsBackForwardNavigationGestures(false);
    record("gestures disabled on WKWebView");
  } else {
    record("gestures already disabled");
  }
}

}  // namespace tavro
