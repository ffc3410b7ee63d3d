#include "UIKit/UIApplication.h"

#include <algorithm>

namespace platform {

UIApplication& UIApplication::sharedApplication() {
  static auto* app = new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
  return **app;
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
  if (refuseTasks_) return UIBackgroundTaskInvalid;
  auto id = nextTask_++;
  tasks_.push_back({id, name, std::move(expirationHandler)});
  if (taskHolder_) taskHolder_->taskBegan(id, name);
  return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  // Only a task still held is given back: ending one twice, or one never
  // granted, tells the holder nothing.
  if (std::erase_if(tasks_, [&](const auto& t) { return t.identifier == identifier; }) > 0 && taskHolder_)
    taskHolder_->taskEnded(identifier);
}

void UIApplication::expireBackgroundTasks() {
  auto held = tasks_;
  for (const auto& task : held)
    if (task.expirationHandler) task.expirationHandler();
}

}  // namespace platform
