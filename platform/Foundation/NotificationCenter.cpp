/*
 * Keeps a process-wide list of observers under a mutex and runs the matching ones on the thread
 * that posts.
 */
#include "Foundation/NotificationCenter.h"

#include "Foundation/NeverDestroyed.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NeverDestroyed<NotificationCenter> center;
  return center.get();
}

void NotificationCenter::addObserver(std::string name, const void* object, std::function<void(const Notification&)> block) {
  std::lock_guard lock(mutex_);
  observers_.push_back({std::move(name), object, std::move(block)});
}

void NotificationCenter::post(const Notification& notification) {
  // Blocks are copied out and run after the lock is released, so one may post or add observers
  // without deadlock; an observer added meanwhile misses this notification.
  std::vector<std::function<void(const Notification&)>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_)
      if (o.name == notification.name && (!o.object || o.object == notification.object)) matching.push_back(o.block);
  }
  for (const auto& block : matching) block(notification);
}

}  // namespace platform
