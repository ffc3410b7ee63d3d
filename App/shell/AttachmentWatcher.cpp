/*
 * Retries a search for a web view until one can be handed to the target. Each timer tick calls
 * installAll(), which gathers the root controllers first and then asks the target's lookup about
 * them in that order. The timer owns the target and the counter, so watchers share no state.
 */
#include "App/shell/AttachmentWatcher.h"

#include <cstdint>

#include "App/shell/ApplicationWindow.h"
#include "Foundation/RunLoop.h"
#include "UIKit/UIApplication.h"

namespace tavro {
using namespace platform;

bool installAll(const AttachmentTarget& target) {
  auto& app = UIApplication::sharedApplication();
  std::vector<std::shared_ptr<UIViewController>> candidates;
  for (const auto& scene : app.connectedScenes())
    if (auto windowScene = std::dynamic_pointer_cast<UIWindowScene>(scene))
      for (const auto& window : windowScene->windows())
        if (auto root = window->rootViewController()) candidates.push_back(root);
  if (auto delegate = std::dynamic_pointer_cast<ApplicationWindowHolder>(app.delegate()))
    if (delegate->window)
      if (auto root = delegate->window->rootViewController()) candidates.push_back(root);
  for (const auto& candidate : candidates) {
    if (auto webView = target.lookup(candidate)) {
      // Returning at the first hit keeps the install to one web view per walk, even if a window
      // was gathered twice.
      target.install(webView);
      return true;
    }
  }
  return false;
}

void startAttachmentWatcher(AttachmentTarget target) {
  // The run loop may copy the block for each firing, so the counter lives
  // outside it, shared by the copies and by nothing else.
  auto attempts = std::make_shared<std::int64_t>(0);
  Timer::scheduledTimerWithTimeInterval(kAttachmentTickInterval, true, [target = std::move(target), attempts](Timer& timer) {
    // The count rises before the walk, and success is tested before the limit: the first try comes
    // after 2 seconds, and a view found on try 20, at about 40 seconds, is still attached.
    auto n = ++*attempts;
    if (installAll(target)) {
      target.record(target.word + " attached after " + std::to_string(n) + " attempt(s)");
      timer.invalidate();
    } else if (n >= kAttachmentAttemptLimit) {
      target.record("gave up attaching " + target.word + " after " + std::to_string(n) + " attempts");
      timer.invalidate();
    }
  });
}

}  // namespace tavro
