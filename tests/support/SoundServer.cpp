/*
 * Runs a private PulseAudio daemon as a child process and steers it by running pactl against its
 * socket. The constructor and restart() share startServer(), which launches the daemon and waits
 * for an answer; only the constructor goes on to load the headphones. Queries and changes take
 * pactl's exit status as their success. The socket, home and log of the daemon lie in one
 * temporary folder, so the address stays the same over a restart.
 */
#include "tests/support/SoundServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/TestHome.h"

namespace tavro::testing {

SoundServer::SoundServer() : dir_(makeTemporaryDirectory("tavro-pulse")) {
  // Each early return leaves ok_ false, which is how a test learns that it should skip.
  if (!onPath("pulseaudio") || !onPath("pactl")) return;
  ::mkdir((dir_ + "/pulse").c_str(), 0700);
  if (!startServer()) return;
  headphones_ = loadSink("headphones");
  ok_ = headphones_ >= 0 && setDefaultSink("headphones");
}

bool SoundServer::startServer() {
  // Root is warned about and no cookie exists: harmless with -n and
  // anonymous access on a socket of our own.
  server_ = SandboxProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                            "--log-level=error", "-L",
                            "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1", "-L",
                            "module-null-sink sink_name=speakers", "-L", "module-always-sink"},
                           {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config"},
                           dir_ + "/pulseaudio.log");
  // Spawning returns before the daemon listens, so the question is repeated every 50 ms until it
  // is answered.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pactl({"info"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool SoundServer::restart() {
  server_.stop();
  // The index belonged to the server that just ended and means nothing to the next one.
  headphones_ = -1;
  return startServer();
}

int SoundServer::pactl(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // PULSE_SERVER points pactl at this daemon instead of the desktop's own.
  return runToEnd(command, {"PULSE_SERVER=" + address(), "HOME=" + dir_}, output);
}

int SoundServer::loadSink(const std::string& name) {
  std::string output;
  if (pactl({"load-module", "module-null-sink", "sink_name=" + name}, &output) != 0) return -1;
  try {
    // pactl prints the new module's index and a newline; stoi stops at the newline, and throws
    // when there is no number.
    return std::stoi(output);
  } catch (...) {
    return -1;
  }
}

bool SoundServer::unloadModule(int index) { return pactl({"unload-module", std::to_string(index)}) == 0; }

bool SoundServer::setDefaultSink(const std::string& name) { return pactl({"set-default-sink", name}) == 0; }

int SoundServer::playingStreams() {
  std::string output;
  if (pactl({"list", "short", "sink-inputs"}, &output) != 0) return -1;
  // The short format prints one line for each stream, so no output means 0 streams.
  return static_cast<int>(std::count(output.begin(), output.end(), '\n'));
}

std::string SoundServer::defaultSink() {
  std::string output;
  if (pactl({"get-default-sink"}, &output) != 0) return "";
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace tavro::testing
