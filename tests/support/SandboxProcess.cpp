/*
 * Starts helper programs with posix_spawnp and reaps them. Both ways of running one go through the
 * same spawn helper and differ in the file actions they hand it: SandboxProcess appends the
 * child's output to a log and keeps its pid, while runToEnd collects the output through a pipe and
 * waits for the exit. A pid above zero stands for a child still to be waited for; stopping or
 * moving from the object sets it back to -1, so a child has one owner at a time.
 */
#include "tests/support/SandboxProcess.h"
#include "tests/support/ChildEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tavro::testing {
namespace {

// The file actions stay the caller's, which must destroy them whether this returns or throws.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> args = command;
  auto env = environmentWith(environment);
  auto argv = nullTerminated(args);
  auto envp = nullTerminated(env);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("could not start " + command[0]);
  return pid;
}

}  // namespace

SandboxProcess::SandboxProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                               const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log here and
  // both streams share one open file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // It ends with the test even when the test dies before stopping it (an
  // abort, a sanitizer's halt): a leftover bus or sound server would keep
  // whatever the test had open, the runner's locks included.
  std::vector<std::string> withParent = {"setpriv", "--pdeathsig", "TERM"};
  // setpriv replaces itself with the command, so the pid kept is the command's own and signals
  // reach it directly.
  withParent.insert(withParent.end(), command.begin(), command.end());
  try {
    pid_ = spawn(withParent, environment, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
}

SandboxProcess& SandboxProcess::operator=(SandboxProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far has to end before its pid is overwritten, or nothing would stop or
    // reap it.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

void SandboxProcess::stop() {
  // Passing 0 or -1 on to kill would signal a whole group of processes instead of one child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // With WNOHANG, 0 means the child still runs; its pid means it has been reaped, and an error
  // ends the loop too.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

int runToEnd(const std::vector<std::string>& command, const std::vector<std::string>& environment,
             std::string* output) {
  int pipe[2];
  // The close-on-exec flag keeps the child from holding the original pipe ends; the copies dup2
  // makes on 1 and 2 do not carry it.
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
  pid_t pid = -1;
  try {
    pid = spawn(command, environment, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string text;
  char chunk[4096];
  // End of file comes only once every write end is closed, hence the close of the parent's own
  // above. Reading before waiting also lets a child write more than the pipe holds without
  // blocking for good.
  for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  // A child ended by signal 9 gives 128 + 9 = 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tavro::testing
