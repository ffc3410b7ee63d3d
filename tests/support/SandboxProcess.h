#pragma once
// A helper program a test starts in its own sandbox (a sound server, a bus),
// with its output in a file, stopped by its process id.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::testing {

class SandboxProcess {
 public:
  SandboxProcess() = default;
  // The command's first word is looked up on the PATH; `environment` entries
  // (NAME=VALUE) are added to this process's own; standard output and error
  // are appended to the file `log`. Throws when it cannot be started. It is
  // ended too when the thread that started it ends.
  SandboxProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                 const std::string& log);
  ~SandboxProcess() { stop(); }
  SandboxProcess(SandboxProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  SandboxProcess& operator=(SandboxProcess&& other) noexcept;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Terminates it and waits for it (killing it when it lingers).
  void stop();

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its exit status, and its output in `output`.
int runToEnd(const std::vector<std::string>& command, const std::vector<std::string>& environment,
             std::string* output = nullptr);

}  // namespace tavro::testing
