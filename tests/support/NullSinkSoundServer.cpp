/*
 * Runs a PulseAudio server in the foreground on a socket in a temporary folder and points
 * PULSE_SERVER at it. The constructor then polls playingStreams() until pactl gets an answer, and
 * stops the server if none comes within ten seconds. The pid tells the state: above zero the
 * server runs and the destructor must stop and reap it.
 */
#include "tests/support/NullSinkSoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace tavro::testing {

bool NullSinkSoundServer::available() { return onPath("pulseaudio") && onPath("pactl"); }

NullSinkSoundServer::NullSinkSoundServer() : runtime_(makeTemporaryDirectory("tavro-pulse")) {
  const std::string socket = runtime_ + "/pulse/native";
  // -n skips the default script, so only the modules named here are loaded. Staying in the
  // foreground keeps pid_ the server's own, and the idle time of -1 keeps it up without clients.
  std::vector<std::string> args = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
      "-L", "module-null-sink sink_name=speakers", "-L", "module-always-sink"};
  std::vector<std::string> env;
  // The inherited entry is left out because getenv returns the first match, which would hide the
  // one appended below.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // It warns that it runs as root and has no cookie: harmless here.
  posix_spawn_file_actions_addopen(&actions, 2, (runtime_ + "/pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) return;

  if (const char* previous = std::getenv("PULSE_SERVER")) {
    hadServer_ = true;
    previousServer_ = previous;
  }
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // Comes after PULSE_SERVER is set, since pactl finds the server through it.
  if (!eventually([&] { return playingStreams() >= 0; }, 10)) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

NullSinkSoundServer::~NullSinkSoundServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (hadServer_) ::setenv("PULSE_SERVER", previousServer_.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
  std::error_code ignored;
  std::filesystem::remove_all(runtime_, ignored);
}

// -1 while the server does not answer.
int NullSinkSoundServer::playingStreams() const {
  FILE* list = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!list) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(list)) != EOF;)
    if (c == '\n') ++lines;
  int status = ::pclose(list);
  // A failed pactl gives -1, so it is not mistaken for a server with no streams, which gives 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? lines : -1;
}

}  // namespace tavro::testing
