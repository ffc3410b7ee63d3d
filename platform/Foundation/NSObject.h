#pragma once
// Root object of the stand-in: identity through shared/weak pointers, a class
// name for descriptions, and a small selector mechanism for optional callbacks
// and target-action.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

std::string demangledClassName(const std::type_info& type);

class NSObject : public std::enable_shared_from_this<NSObject> {
  // Protocol classes derive from NSObject virtually, so one object has one identity.
 public:
  virtual ~NSObject() = default;
  // Unqualified class name of the dynamic type, as the platform reports it.
  std::string className() const { return demangledClassName(typeid(*this)); }
  // "<ClassName: 0x...>", the platform's default debug description.
  std::string debugDescription() const;
  // Optional protocol methods and target-action selectors; a class answers for
  // the selectors it implements.
  virtual bool respondsToSelector(std::string_view selector) const {
    (void)selector;
    return false;
  }
  virtual void performSelector(std::string_view selector) { (void)selector; }
};

}  // namespace platform
