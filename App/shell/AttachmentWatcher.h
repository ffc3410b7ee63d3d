#pragma once
// An attachment watcher: a repeating 2.0 s main-run-loop timer with its own
// attempt counter that walks every window for the web view, installs its
// target on the first one found and stops; it gives up after 20 attempts.
#include <functional>
#include <memory>
#include <string>

#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace tavro {

struct AttachmentTarget {
  // "guard" or "keeper", as the log lines name it.
  std::string word;
  std::function<std::shared_ptr<platform::WKWebView>(const std::shared_ptr<platform::UIViewController>&)> lookup;
  std::function<void(const std::shared_ptr<platform::WKWebView>&)> install;
  std::function<void(const std::string&)> record;
};

inline constexpr double kAttachmentTickInterval = 2.0;
inline constexpr long long kAttachmentAttemptLimit = 20;

// The walk: every connected window scene's windows' root controllers in order,
// then the root controller of the application delegate's window (when the
// delegate is an ApplicationWindowHolder); installs on the first web view
// found. Writes nothing.
bool installAll(const AttachmentTarget& target);

// Starts one independent watcher and returns at once.
void startAttachmentWatcher(AttachmentTarget target);

}  // namespace tavro
