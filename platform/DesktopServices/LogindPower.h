#pragma once
// Background tasks and sleep on the desktop, through logind on the system bus
// (GDBus, on a thread of its own):
// - while a background task is held, a "block" inhibitor on sleep and idle,
//   its descriptor closed when the task ends;
// - logind's PrepareForSleep becomes an audio-session interruption that began
//   (going to sleep) or ended (woken up), posted on that thread.
// Without a bus or logind, tasks are still granted and one system-log line
// says that sleep cannot be held off.
#include <cstdint>
#include <memory>
#include <string>

#include "UIKit/UIApplication.h"

namespace platform {

class LogindPower : public BackgroundTaskHolder {
 public:
  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the usual one) and
  // waits a moment for it, so that signals are followed from the start.
  LogindPower();
  ~LogindPower() override;
  LogindPower(const LogindPower&) = delete;
  LogindPower& operator=(const LogindPower&) = delete;

  void taskBegan(std::uint64_t identifier, const std::string& name) override;
  void taskEnded(std::uint64_t identifier) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
