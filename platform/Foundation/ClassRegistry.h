#pragma once
// Classes known by name, as the platform's runtime knows them: the host names
// its application delegate class and the platform instantiates it.
#include <functional>
#include <memory>
#include <string>

#include "Foundation/NSObject.h"

namespace platform {

void registerClass(const std::string& name, std::function<std::shared_ptr<NSObject>()> factory);
std::shared_ptr<NSObject> instantiateClass(const std::string& name);

template <class T>
std::string NSStringFromClass() {
  auto name = demangledClassName(typeid(T));
  registerClass(name, [] { return std::static_pointer_cast<NSObject>(std::make_shared<T>()); });
  return name;
}

}  // namespace platform
