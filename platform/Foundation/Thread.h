#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// A detached thread with a stack size and a name the OS shows.
class Thread {
 public:
  explicit Thread(std::function<void()> block) : block_(std::move(block)) {}
  void setStackSize(std::size_t bytes) { stackSize_ = bytes; }
  void setName(std::string name) { name_ = std::move(name); }
  // Starts the body once on a new thread; false when the OS refuses.
  bool start();

 private:
  std::function<void()> block_;
  std::size_t stackSize_ = 0;
  std::string name_;
};

}  // namespace platform
