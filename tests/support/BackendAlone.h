#pragma once
// The bundled backend without the host: tavro-runtime-alone (the same
// embedded runtime and start call) running the same main.js, in an
// environment the test chooses, such as the backend token the host would
// otherwise make for itself where no test can read it. It listens on the
// fixed port, so a test using it is registered with the words `port` and
// `backend-alone` (the build then makes the runtime).
#include <string>
#include <vector>

#include "tests/support/SandboxProcess.h"

namespace tavro::testing {

class BackendAlone {
 public:
  // `environment` entries (NAME=VALUE) are added to this process's own, with
  // TAVRO_LOG_DIR set to a folder of the backend's own.
  explicit BackendAlone(const std::vector<std::string>& environment);
  ~BackendAlone();
  // Listening (it logged so) and answering the login flag.
  bool up() const { return up_; }
  // What it wrote to standard output and error so far.
  std::string output() const;
  // Its own log, tavro-backend.log.
  std::string log() const;
  void stop() { process_.stop(); }

 private:
  std::string dir_;
  SandboxProcess process_;
  bool up_ = false;
};

}  // namespace tavro::testing
