#include "ProcessEntry/UIApplicationMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "Device/DesktopModule.h"
#include "Device/Device.h"
#include "Foundation/Environment.h"
#include "Foundation/MainThread.h"
#include "Foundation/NSLog.h"
#include "Foundation/NeverDestroyed.h"
#include "Foundation/RunLoop.h"
#include "ProcessEntry/Descendants.h"
#include "ProcessEntry/DeviceConsole.h"
#include "ProcessEntry/HostOptions.h"
#include "ProcessEntry/TerminationSignals.h"

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0.0.0"
#endif

namespace platform {
namespace {
// Where the console's answers go, when the console is on.
std::ostream* gConsoleOutput = nullptr;

[[noreturn]] void terminateAndExit() {
  TAVRO_ASSERT_MAIN_THREAD();
  Device::shared().terminate();
  // Only the streams the host writes: fflush(nullptr) would take standard
  // input's lock too, which the console's reader holds while it waits for a
  // line, and the host would never end.
  if (gConsoleOutput) gConsoleOutput->flush();
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  terminateDescendants();
  // The backend's thread is not waited for: it never ends by itself.
  ::_exit(0);
}

// Writes straight to a file descriptor, unbuffered.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(count - done));
      if (n <= 0) break;
      done += n;
    }
    return done;
  }

 private:
  int fd_;
};

// The console's answers keep standard output to themselves: on the desktop,
// web content processes and libraries may print there, so everything else
// that writes to it goes to standard error instead.
std::ostream& consoleOutput() {
  std::cout.flush();
  int saved = ::dup(STDOUT_FILENO);
  if (saved < 0) return std::cout;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  static NeverDestroyed<DescriptorBuffer> buffer(saved);
  static NeverDestroyed<std::ostream> stream(&buffer.get());
  return *stream;
}

// The desktop module, when the host goes to a display; nullptr for headless.
// Without a display the automatic choice is headless; --gui then exits with
// status 2, and so does it when the module cannot be opened.
const DesktopModule* chooseDesktop(DisplayMode mode) {
  if (mode == DisplayMode::Headless) return nullptr;
  if (mode == DisplayMode::Automatic && !displayMayBeReachable()) return nullptr;
  auto desktop = loadDesktopModule();
  if (!desktop) {
    std::cerr << "tavro-host: the desktop cannot be loaded: " << desktop.error() << "\n";
    if (mode == DisplayMode::GUI) ::_exit(2);
    return nullptr;
  }
  if ((*desktop)->openDisplay()) return *desktop;
  if (mode == DisplayMode::GUI) {
    std::cerr << "tavro-host: --gui: no display can be opened\n";
    ::_exit(2);
  }
  return nullptr;
}
}  // namespace

int UIApplicationMain(int argc, char** argv, const std::optional<std::string>&, const std::string& delegateClassName) {
  // Before anything else: from here on a signal finds its handler, and no
  // thread starts with the mask the host was started with.
  catchTerminationSignals();
  // Everything the host and its libraries create (the home, logs, defaults,
  // the web engine's data with the session's cookies, the backend's files)
  // is the user's alone.
  ::umask(077);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = parseHostOptions(arguments);
  if (!options) {
    std::cerr << "tavro-host: " << options.error() << "\n" << hostUsage();
    ::_exit(2);
  }
  if (options->help) {
    std::cout << hostUsage();
    std::exit(0);
  }
  if (options->version) {
    std::cout << "tavro-host " TAVRO_VERSION "\n";
    std::exit(0);
  }

  configureApplication({options->home, options->resources});
  RunLoop::main().adoptCurrentThread();
  const DesktopModule* desktop = chooseDesktop(options->display);
  // A second desktop launch hands over to the running instance and ends.
  if (desktop && desktop->handOverToRunningInstance()) {
    std::cerr << "tavro-host: already running; its window is brought to the front\n";
    ::_exit(0);
  }
  NSLog(desktop ? "Tavro: platform: GUI (WebKitGTK)" : "Tavro: platform: headless");
  std::ostream* console = desktop && options->console ? &consoleOutput() : &std::cout;
  // The web engine is set up first, so that nothing the launch does before
  // the first scene's web view (opening the runtime, starting the backend)
  // comes before it; then the desktop's sound and power services, there
  // before the delegate configures its audio session (the sound server is
  // reached on its own thread, and the session's first question waits for
  // its answer, not this).
  if (desktop) {
    desktop->startDesktop({applicationPaths().home, applicationPaths().resources + "/public", [] { terminateAndExit(); },
                           options->devtools});
    desktop->startDesktopServices();
  }
  auto& device = Device::shared();
  device.setLifecycleDelivery(options->lifecycle);
  device.launch(delegateClassName, {});
  if (options->console) {
    gConsoleOutput = console;
    DeviceConsoleHost host;
    host.quit = [] { terminateAndExit(); };
    startDeviceConsole(std::cin, *console, std::move(host));
  }
  // Watched only now: a signal caught earlier waits until the launch is
  // done, and will-terminate follows it.
  watchTerminationSignals([] { terminateAndExit(); });
  RunLoop::main().run();
  terminateAndExit();
}

}  // namespace platform
