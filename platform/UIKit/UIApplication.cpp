/*
 * Keeps the application's shared state and passes work to two optional helpers, one holding the
 * machine awake for background tasks and one opening URLs. A granted task stays in tasks_ until it
 * is ended, and its holdingMachine flag lets the holder hear of its end once, whether expiry or
 * the explicit end comes first. The task and URL calls assert the main thread, as the lists they
 * change have no lock.
 */
#include "UIKit/UIApplication.h"
#include "Foundation/MainThread.h"
#include "Foundation/NSLog.h"
#include "Foundation/NeverDestroyed.h"
#include "Foundation/RunLoop.h"

#include <algorithm>

namespace platform {

UIApplication& UIApplication::sharedApplication() {
  static NeverDestroyed<std::shared_ptr<UIApplication>> app(std::make_shared<UIApplication>());
  return *app.get();
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (const auto& scene : scenes_)
    if (auto ws = std::dynamic_pointer_cast<UIWindowScene>(scene))
      for (const auto& w : ws->windows()) out.push_back(w);
  return out;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(const std::string& name,
                                                                      std::function<void()> expirationHandler) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (refuseTasks_) return UIBackgroundTaskInvalid;
  // Numbering starts at 1, so a granted identifier differs from UIBackgroundTaskInvalid, which is
  // 0.
  auto id = nextTask_++;
  tasks_.push_back({id, name, std::move(expirationHandler)});
  if (taskHolder_) taskHolder_->taskBegan(id, name);
  return id;
}

namespace {
// "scheme://host" of a URL, or "scheme:" when it has no host: enough to say
// where it went without its path, query or any user name in it.
std::string schemeAndHost(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return "a URL";
  std::string scheme = url.substr(0, colon);
  if (url.compare(colon, 3, "://") != 0) return scheme + ":";
  auto start = colon + 3;
  auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // An authority of me:pw@host:80 leaves host:80; the last @ counts, so an earlier one goes with
  // the user name.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return scheme + "://" + authority;
}

template <typename Tasks>
auto findTask(Tasks& tasks, UIBackgroundTaskIdentifier identifier) {
  return std::ranges::find_if(tasks, [&](const auto& t) { return t.identifier == identifier; });
}
}  // namespace

// Only a task still holding the machine is given back: ending one twice, one
// already expired, or one never granted tells the holder nothing.
void UIApplication::letGo(BackgroundTask& task) {
  if (!task.holdingMachine) return;
  // Cleared before the holder is called, so a nested call for the same task returns early.
  task.holdingMachine = false;
  if (taskHolder_) taskHolder_->taskEnded(task.identifier);
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto found = findTask(tasks_, identifier);
  if (found == tasks_.end()) return;
  letGo(*found);
  // Looked up again because the holder's callback may have changed tasks_, which can invalidate
  // the first iterator.
  tasks_.erase(findTask(tasks_, identifier));
}

void UIApplication::openURL(const std::string& url, std::function<void(bool)> completion) {
  TAVRO_ASSERT_MAIN_THREAD();
  opened_.push_back(url);
  auto opened = opener_ ? opener_->openOutside(url) : Result<void>();
  if (!opened)
    NSLog("Tavro: platform: could not open " + schemeAndHost(url) + " outside the app (" + opened.error() + ")");
  else
    NSLog("Tavro: platform: opened " + schemeAndHost(url) + " outside the app");
  // Queued although the result is already known, so the completion runs after openURL has
  // returned.
  if (completion) DispatchQueue::main().async([completion = std::move(completion), opened = bool(opened)] { completion(opened); });
}

void UIApplication::expireBackgroundTasks() {
  TAVRO_ASSERT_MAIN_THREAD();
  // Walks a copy, since a handler may call endBackgroundTask, which erases from tasks_ and would
  // break the loop.
  auto held = tasks_;
  for (const auto& task : held) {
    if (task.expirationHandler) task.expirationHandler();
    if (auto still = findTask(tasks_, task.identifier); still != tasks_.end()) letGo(*still);
  }
}

}  // namespace platform
