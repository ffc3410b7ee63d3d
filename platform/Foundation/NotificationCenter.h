#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender
  std::optional<Value::Dictionary> userInfo;
};

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();
  // Observes notifications of `name`; with a sender, only those it posts.
  // Observers stay registered for the life of the process.
  void addObserver(std::string name, const void* object, std::function<void(const Notification&)> block);
  // Delivers synchronously on the posting thread, in registration order.
  void post(const Notification& notification);

 private:
  struct Observer {
    std::string name;
    const void* object;
    std::function<void(const Notification&)> block;
  };
  std::mutex mutex_;
  std::vector<Observer> observers_;
};

}  // namespace platform
