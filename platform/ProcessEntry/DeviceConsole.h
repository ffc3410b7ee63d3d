#pragma once
// The device console: commands typed by a developer or sent by a test drive
// the simulated device, the web engine's page side and the desktop windows.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ProcessEntry/ConsoleCommand.h"

namespace platform {

struct DesktopModule;
class WebDeviceControl;

struct DeviceConsoleHost {
  std::function<void()> quit;
  // Empty: the installed engine, and the desktop module once opened.
  std::function<WebDeviceControl*()> engineForTesting;
  std::function<const DesktopModule*()> desktopForTesting;
};

class DeviceConsole {
 public:
  explicit DeviceConsole(DeviceConsoleHost host);
  DeviceConsole(const DeviceConsole&) = delete;
  DeviceConsole& operator=(const DeviceConsole&) = delete;

  // Every command, `help` included, in the order help lists them.
  const std::vector<ConsoleCommand>& commands() const { return commands_; }

  // Carries out one line. `answered` gets, once, what the command printed and
  // the closing line (`ok`, or `error: ` and why); after what the command
  // posted to the main queue has run, or when a command that answers later
  // does. A blank line answers `ok`.
  void run(const std::string& line, std::function<void(const std::string& answer)> answered);

 private:
  std::vector<ConsoleCommand> commands_;
};

// Reads lines on a thread of its own and carries each out on the main queue,
// one at a time, writing the answers to `out`; `quit` or the end of input
// calls host.quit.
void startDeviceConsole(std::istream& in, std::ostream& out, DeviceConsoleHost host);

}  // namespace platform
