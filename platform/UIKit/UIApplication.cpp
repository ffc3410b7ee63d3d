#include "UIKit/UIApplication.h"
#include "Foundation/MainThread.h"
#include "Foundation/NeverDestroyed.h"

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
  auto id = nextTask_++;
  tasks_.push_back({id, name, std::move(expirationHandler)});
  if (taskHolder_) taskHolder_->taskBegan(id, name);
  return id;
}

namespace {
template <typename Tasks>
auto findTask(Tasks& tasks, UIBackgroundTaskIdentifier identifier) {
  return std::ranges::find_if(tasks, [&](const auto& t) { return t.identifier == identifier; });
}
}  // namespace

// Only a task still holding the machine is given back: ending one twice, one
// already expired, or one never granted tells the holder nothing.
void UIApplication::letGo(BackgroundTask& task) {
  if (!task.holdingMachine) return;
  task.holdingMachine = false;
  if (taskHolder_) taskHolder_->taskEnded(task.identifier);
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto found = findTask(tasks_, identifier);
  if (found == tasks_.end()) return;
  letGo(*found);
  tasks_.erase(findTask(tasks_, identifier));
}

void UIApplication::expireBackgroundTasks() {
  TAVRO_ASSERT_MAIN_THREAD();
  auto held = tasks_;
  for (const auto& task : held) {
    if (task.expirationHandler) task.expirationHandler();
    if (auto still = findTask(tasks_, task.identifier); still != tasks_.end()) letGo(*still);
  }
}

}  // namespace platform
