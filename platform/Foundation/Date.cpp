/*
 * Answers time queries from the system clocks or, once useVirtualClock is called, from a settable
 * monotonic value that also drives the wall time.
 */
#include "Foundation/Date.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {
namespace Clock {
namespace {
std::atomic<bool> virtualOn{false};
std::atomic<double> virtualMonotonic{0.0};
std::atomic<double> virtualWallStart{0.0};
}  // namespace

double monotonicNow() {
  if (virtualOn) return virtualMonotonic;
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wallNow() {
  if (virtualOn) return virtualWallStart + virtualMonotonic;
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void useVirtualClock(double wallStart) {
  virtualWallStart = wallStart;
  virtualMonotonic = 0.0;
  // Switched on last, so a thread that sees the flag also sees both starting values.
  virtualOn = true;
}

bool isVirtual() { return virtualOn; }

void setVirtualMonotonic(double seconds) { virtualMonotonic = seconds; }
}  // namespace Clock

std::string Date::description() const {
  // Floor, not truncation, keeps times before 1970 in their own second: -0.5 becomes -1, shown as
  // 23:59:59.
  std::time_t t = static_cast<std::time_t>(std::floor(seconds_));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buffer;
}

}  // namespace platform
