/*
 * Keeps one process-wide map from class name to factory, guarded by a mutex; registering a name
 * again replaces its factory, and an unknown name yields null.
 */
#include "Foundation/ClassRegistry.h"

#include <map>
#include <mutex>

#include "Foundation/NeverDestroyed.h"

namespace platform {
namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::function<std::shared_ptr<NSObject>()>> factories;
};
Registry& registry() {
  static NeverDestroyed<Registry> r;
  return r.get();
}
}  // namespace

void registerClass(const std::string& name, std::function<std::shared_ptr<NSObject>()> factory) {
  std::lock_guard lock(registry().mutex);
  registry().factories[name] = std::move(factory);
}

std::shared_ptr<NSObject> instantiateClass(const std::string& name) {
  std::function<std::shared_ptr<NSObject>()> factory;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().factories.find(name);
    if (it == registry().factories.end()) return nullptr;
    // Copied so that it runs after the lock is released: a factory may then use the registry
    // itself without deadlocking.
    factory = it->second;
  }
  return factory();
}

}  // namespace platform
