#pragma once
// A PulseAudio server of the test's own, with one null sink, in a temporary
// runtime folder; stopped by its process id. While it runs, PULSE_SERVER in
// this process's environment points at it, so the web processes started
// after it play into the null sink.
#include <sys/types.h>

#include <string>

namespace tavro::testing {

class NullSinkSoundServer {
 public:
  NullSinkSoundServer();
  ~NullSinkSoundServer();
  NullSinkSoundServer(const NullSinkSoundServer&) = delete;
  NullSinkSoundServer& operator=(const NullSinkSoundServer&) = delete;

  // Whether pulseaudio and pactl are installed.
  static bool available();
  bool running() const { return pid_ > 0; }
  // How many streams play into the server now (`pactl list short sink-inputs`).
  int playingStreams() const;

 private:
  std::string runtime_;
  std::string previousServer_;
  bool hadServer_ = false;
  pid_t pid_ = -1;
};

}  // namespace tavro::testing
