#include "ProcessEntry/UIApplicationMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "Device/DesktopModule.h"
#include "Device/Device.h"
#include "Foundation/AppManifest.h"
#include "Foundation/Environment.h"
#include "Foundation/FileManager.h"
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
// The arguments the host was started with, for a restart.
char** gArguments = nullptr;
bool gRestarting = false;
// The host's own standard output while the console keeps it (consoleOutput()).
int gConsoleDescriptor = -1;

// The same executable again, in this process. The session bus connection and
// every socket the host's libraries and the backend opened are close-on-exec,
// so the application id and the backend's port are free for the new start.
void startAgain() {
  // Descriptors stay open across exec: the new start gets standard output
  // back as the host was given it, for its own console.
  if (gConsoleDescriptor >= 0) ::dup2(gConsoleDescriptor, STDOUT_FILENO);
  ::execv("/proc/self/exe", gArguments);
  std::perror("tavro-host: restart");
}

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
  if (gRestarting) startAgain();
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

// The console's answers keep standard output to themselves: web content
// processes, the backend's children and libraries may print there, so
// everything else that writes to it goes to standard error instead.
std::ostream& consoleOutput() {
  std::cout.flush();
  int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved < 0) return std::cout;
  gConsoleDescriptor = saved;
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

void restartHost() {
  TAVRO_ASSERT_MAIN_THREAD();
  gRestarting = true;
  terminateAndExit();
}

int UIApplicationMain(int argc, char** argv, const std::optional<std::string>&, const std::string& delegateClassName) {
  // Before anything else: from here on a signal finds its handler, and no
  // thread starts with the mask the host was started with.
  catchTerminationSignals();
  gArguments = argv;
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

  // Before anything takes the application's name or id: the desktop's
  // single-instance claim, the program name, the home's default.
  auto manifest = readAppManifest(options->resources);
  if (!manifest) {
    std::cerr << "tavro-host: " << manifest.error() << "\n";
    ::_exit(2);
  }
  configureAppManifest(*manifest);
  if (options->home.empty()) options->home = defaultHome(manifest->id);
  for (const auto& skipped : options->skipped) std::cerr << "tavro-host: not a file, not opened: " << skipped << "\n";
  configureApplication({options->home, options->resources});
  RunLoop::main().adoptCurrentThread();
  const DesktopModule* desktop = chooseDesktop(options->display);
  // A second desktop launch hands over to the running instance and ends.
  if (desktop && desktop->handOverToRunningInstance(options->files)) {
    std::cerr << (options->files.empty() ? "tavro-host: already running; its window is brought to the front\n"
                                         : "tavro-host: already running; the files are handed to it\n");
    ::_exit(0);
  }
  NSLog(desktop ? "Tavro: platform: GUI (WebKitGTK)" : "Tavro: platform: headless");
  // The backend's lines go to standard error too (App/backend/BackendOutput.h).
  std::ostream* console = options->console ? &consoleOutput() : &std::cout;
  // The web engine is set up first, with the first view's web process
  // started, so that nothing the launch does before the first scene's web
  // view (opening the runtime, starting the backend) comes before it: the
  // process starts beside the launch. Then the desktop's sound and power
  // services, there before the delegate configures its audio session (the
  // sound server's connection is only started here: the session's first
  // question waits for its answer, not the start).
  if (desktop) {
    desktop->startDesktop({applicationPaths().home, applicationPaths().resources + "/public", [] { terminateAndExit(); },
                           options->devtools, options->files});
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
