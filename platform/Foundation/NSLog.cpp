#include "Foundation/NSLog.h"

#include <unistd.h>

#include <mutex>

namespace platform {
namespace {
struct Capture {
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> lines;
};
Capture& capture() {
  static auto* c = new Capture;
  return *c;
}
}  // namespace

void NSLog(const std::string& message) {
  std::string line = message + "\n";
  // One write per line so lines from several threads never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  if (c.on) c.lines.push_back(message);
}

namespace SystemLog {
void startCapture() {
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  c.on = true;
}
std::vector<std::string> captured() {
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  return c.lines;
}
}  // namespace SystemLog

}  // namespace platform
