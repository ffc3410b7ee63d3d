#pragma once
#include <string>

namespace platform {

// The process clock: the real clock, or a virtual one that tests advance.
// Timers and Date both follow it.
namespace Clock {
// Seconds on a monotonic scale; timers are scheduled on it.
double monotonicNow();
// Seconds since 1970.
double wallNow();
// Switches the process to a virtual clock starting at the given wall time.
// Must be called before any timer is scheduled.
void useVirtualClock(double wallStart);
bool isVirtual();
// Moves the virtual clock (used by the run loop while it fires timers).
void setVirtualMonotonic(double seconds);
}  // namespace Clock

class Date {
 public:
  static Date now() { return Date(Clock::wallNow()); }
  explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}
  double timeIntervalSince1970() const { return seconds_; }
  // "2026-10-16 13:05:09 +0000" (UTC).
  std::string description() const;

 private:
  double seconds_;
};

}  // namespace platform
