#pragma once
// The shape every native extra shares. An extra derives from
// NativeExtra<Itself> and names, as static members, the parts it uses:
//   kLogFile         its diagnostic log file, which record() writes to
//   kWebViewLookup   the walk findWebView() takes
//   kAttachmentWord  the word its attachment watcher's lines name it by; an
//                    extra with one also has install(on), which the watcher calls
// A part an extra does not name is never compiled for it. An extra that
// attaches is started by the delegates from its row in App/NativeExtras.h.
#include <memory>
#include <string>

#include "App/diagnostics/DiagnosticLog.h"
#include "App/shell/AttachmentWatcher.h"
#include "App/shell/WebViewLookup.h"
#include "Foundation/NeverDestroyed.h"
#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace tavro {

template <class Extra>
class NativeExtra {
 public:
  // The one instance, made on first use. Timers, observers and threads that
  // outlive main() may still reach it, so it is never torn down.
  static const std::shared_ptr<Extra>& shared() {
    static platform::NeverDestroyed<std::shared_ptr<Extra>> instance(std::make_shared<Extra>());
    return *instance;
  }

  // Safe from any thread.
  static void record(const std::string& message) { appendDiagnosticLine(Extra::kLogFile, message); }

  static std::shared_ptr<platform::WKWebView> findWebView(const std::shared_ptr<platform::UIViewController>& in) {
    return tavro::findWebView(Extra::kWebViewLookup, in);
  }

  // What the extra's attachment watchers look for and install.
  static AttachmentTarget attachmentTarget() {
    return AttachmentTarget{
        Extra::kAttachmentWord,
        &NativeExtra::findWebView,
        [](const std::shared_ptr<platform::WKWebView>& webView) { shared()->install(webView); },
        &NativeExtra::record,
    };
  }

 protected:
  NativeExtra() = default;
};

}  // namespace tavro
