#include "Foundation/NSLog.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>

#include "Foundation/NeverDestroyed.h"

namespace platform {
namespace {
struct Capture {
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> lines;
};
Capture& capture() {
  static NeverDestroyed<Capture> c;
  return c.get();
}
// A pipe takes a write whole only up to its buffer size: a longer line goes
// in several pieces, and without the lock another thread's line could land
// between them. A failure (the reader has gone) drops the line: the system
// log is never worth stopping for.
void writeWholeLine(const std::string& line) {
  static NeverDestroyed<std::mutex> writing;
  std::lock_guard lock(writing.get());
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard error was left non-blocking by someone: wait until it takes more.
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
}  // namespace

void NSLog(const std::string& message) {
  std::string line = message + "\n";
  writeWholeLine(line);
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  if (c.on) c.lines.push_back(message);
}

namespace SystemLog {
void startCaptureForTesting() {
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  c.on = true;
}
std::vector<std::string> capturedForTesting() {
  auto& c = capture();
  std::lock_guard lock(c.mutex);
  return c.lines;
}
}  // namespace SystemLog

}  // namespace platform
