/*
 * Starts the host with its standard input and output on two pipes and speaks to it in lines:
 * command() writes one and collects the replies readLine() cuts from the buffer, until "ok" or an
 * "error: " line. Once waitForExit() has reaped the child its pid is forgotten, but the group id
 * is kept for the destructor.
 */
#include "tests/support/HostProcess.h"
#include "tests/support/ChildEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tavro::testing {
namespace {
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

HostProcess::HostProcess(const std::string& home, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::vector<std::string>& launcher,
                         int standardError)
    : stderrPath_(home + ".stderr") {
  // Close-on-exec leaves the child only the copies made by dup2. If it inherited the write end of
  // its own input, closing in_ would never give it an end of file.
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  if (standardError >= 0) posix_spawn_file_actions_adddup2(&actions, standardError, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> args = launcher;
  // The launcher, if any, comes first, so args[0] is what the PATH is searched for: {"xvfb-run",
  // "-a"} gives xvfb-run -a, then the host and its arguments.
  args.insert(args.end(), {TAVRO_HOST_BINARY, "--console", "--home", home});
  args.insert(args.end(), arguments.begin(), arguments.end());
  auto argv = nullTerminated(args);
  // The desktop keeps its window size in the user's configuration folder: a
  // test's host keeps it beside its home, not in the developer's, unless the
  // test names one.
  std::vector<std::string> changes = {"XDG_CONFIG_HOME=" + home + ".config"};
  changes.insert(changes.end(), environment.begin(), environment.end());
  auto env = environmentWith(changes);
  auto envp = nullTerminated(env);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered by the child's own pid, which is why the destructor can
  // kill by the negated pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  int spawned = posix_spawnp(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("could not start " + args[0]);
  group_ = pid_;
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  } else if (group_ > 0) {
    ::kill(-group_, SIGKILL);  // whatever outlived the host (none, normally)
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> HostProcess::readLine(double seconds) {
  double deadline = now() + seconds;
  for (;;) {
    // Lines already received are handed out before the clock is looked at, even with no time left.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    double left = deadline - now();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // The added millisecond rounds up: 0.4 ms left would otherwise become 0 and make the loop
    // spin. Time-outs and interrupted polls both go back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

HostProcess::Answer HostProcess::command(const std::string& line, double seconds) {
  std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  Answer answer;
  // The time limit starts anew for every line, so a long answer may take longer than `seconds` in
  // all.
  while (auto got = readLine(seconds)) {
    if (*got == "ok") {
      answer.ok = true;
      return answer;
    }
    if (got->rfind("error: ", 0) == 0) {
      answer.error = got->substr(7);
      return answer;
    }
    answer.output.push_back(*got);
  }
  answer.error = "no answer";
  return answer;
}

int HostProcess::finish(double seconds) {
  ::close(in_);
  // Keeps the destructor from closing the number again, when it may belong to another file.
  in_ = -1;
  return waitForExit(seconds);
}

int HostProcess::waitForExit(double seconds) {
  if (pid_ <= 0) return -1;  // waited for already
  double deadline = now() + seconds;
  // Looked at once more when the time is up, so an exit just before the
  // deadline counts.
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is reported as shells do: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool eventually(const std::function<bool()>& probe, double seconds) {
  double deadline = now() + seconds;
  for (;;) {
    // Probed before the clock is read, so it runs at least once, and once more after the last
    // sleep.
    if (probe()) return true;
    if (now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavro::testing

namespace tavro::testing {
void HostProcess::signal(int number) {
  // Reaches only the process started, not its group. After it has been reaped nothing is sent, as
  // its pid may have been reused.
  if (pid_ > 0) ::kill(pid_, number);
}
}  // namespace tavro::testing
