#pragma once
// Runs the real tavro-host with --console as a child process and talks to it.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testing {

class HostProcess {
 public:
  // Extra arguments follow --console; `environment` entries are NAME=VALUE
  // additions; a launcher (a program and its arguments, found on the PATH, such
  // as {"xvfb-run", "-a"}) runs the host for us. The host and whatever it or
  // the launcher start share a process group of their own, which goes with it.
  // `standardError`, when given, is the descriptor the host's standard error
  // is made of, in place of the file at standardErrorPath().
  HostProcess(const std::string& home, const std::vector<std::string>& arguments = {},
              const std::vector<std::string>& environment = {}, const std::vector<std::string>& launcher = {},
              int standardError = -1);
  ~HostProcess();

  struct Answer {
    std::vector<std::string> output;
    bool ok = false;
    std::string error;
  };
  // Sends one command and reads its answer.
  Answer command(const std::string& line, double seconds = 10);
  // Closes standard input and waits for the exit status (-1 on time-out).
  int finish(double seconds = 10);
  // Waits for the exit status with standard input left open (-1 on time-out).
  int waitForExit(double seconds);
  std::string standardErrorPath() const { return stderrPath_; }
  pid_t pid() const { return pid_; }  // the launcher's, when there is one
  void signal(int number);

 private:
  std::optional<std::string> readLine(double seconds);
  pid_t pid_ = -1;
  pid_t group_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string stderrPath_;
};

// Polls `probe` every 50 ms on the real clock until it holds or `seconds` pass.
bool eventually(const std::function<bool()>& probe, double seconds);

}  // namespace tavro::testing
