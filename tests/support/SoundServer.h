#pragma once
// A PulseAudio server of the test's own: its native socket in a temporary
// folder, null sinks standing for the speakers and the headphones (the
// default), stopped by its process id. Started again on the same socket, it
// is the same server restarted.
#include <string>
#include <vector>

#include "tests/support/SandboxProcess.h"

namespace tavro::testing {

class SoundServer {
 public:
  // Starts it and waits until it answers, with "speakers" and "headphones"
  // (the default); `ok()` says whether that worked.
  SoundServer();
  bool ok() const { return ok_; }
  // PULSE_SERVER for a client.
  std::string address() const { return "unix:" + dir_ + "/pulse/native"; }
  std::vector<std::string> clientEnvironment() const { return {"PULSE_SERVER=" + address()}; }

  // A new null sink; its module's index, or -1.
  int loadSink(const std::string& name);
  bool unloadModule(int index);
  bool setDefaultSink(const std::string& name);
  std::string defaultSink();
  // The index of the module that made the headphones.
  int headphonesModule() const { return headphones_; }

  void stop() { server_.stop(); }
  // Starts it again on the same socket, with the speakers alone.
  bool restart();

 private:
  bool startServer();
  int pactl(const std::vector<std::string>& arguments, std::string* output = nullptr);
  std::string dir_;
  SandboxProcess server_;
  int headphones_ = -1;
  bool ok_ = false;
};

}  // namespace tavro::testing
