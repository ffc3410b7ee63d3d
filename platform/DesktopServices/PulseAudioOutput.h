#pragma once
// The audio session's output on the desktop: the sound server (PulseAudio, or
// PipeWire through pipewire-pulse), followed on libpulse's own thread.
// Notifications are posted on that thread:
// - route changes when the device in use goes away (reason 2) or a new one
//   becomes available (reason 1);
// - media services were reset once the server is reachable again after it was
//   lost, or after it could not be reached at start.
// A lost server is tried again after a growing delay, never in a busy loop.
#include <mutex>
#include <string>

#include "Foundation/Result.h"

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace platform {

struct OutputRoute;

class PulseAudioOutput {
 public:
  // Starts connecting (to PULSE_SERVER, or the user's own server) and
  // returns without waiting for the server's answer.
  PulseAudioOutput();
  ~PulseAudioOutput();
  PulseAudioOutput(const PulseAudioOutput&) = delete;
  PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

  // Whether the session can play now (the server is there), and why not.
  // Until the server's first answer (or a short time-out) it waits for it, so
  // that the session set up at launch sees it. Safe from any thread.
  Result<void> available() const;

  // The longest wait between two attempts to reach a lost server.
  static constexpr double kLongestRetryDelay = 4.0;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace platform
