#include "UIKit/UIApplicationMain.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "Device/DeviceConsole.h"
#include "Device/HostOptions.h"
#include "Device/SimulatedDevice.h"
#include "Foundation/Environment.h"
#include "Foundation/RunLoop.h"

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0.0.0"
#endif

namespace platform {
namespace {
[[noreturn]] void terminateAndExit() {
  SimulatedDevice::shared().terminate();
  std::fflush(nullptr);
  // The backend's thread is not waited for: it never ends by itself.
  ::_exit(0);
}
}  // namespace

int UIApplicationMain(int argc, char** argv, const std::optional<std::string>&, const std::string& delegateClassName) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto options = parseHostOptions(arguments, error);
  if (!options) {
    std::cerr << "tavro-host: " << error << "\n" << hostUsage();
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

  // Signals are taken by one thread of ours; every thread made later
  // (the backend's runtime included) inherits the mask and leaves them alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    DispatchQueue::main().async([] { terminateAndExit(); });
  }).detach();

  configureApplication({options->home, options->resources});
  RunLoop::main().adoptCurrentThread();
  auto& device = SimulatedDevice::shared();
  device.setLifecycleDelivery(options->lifecycle);
  device.launch(delegateClassName);
  if (options->console) startDeviceConsole(std::cin, std::cout, [] { terminateAndExit(); });
  RunLoop::main().run();
  terminateAndExit();
}

}  // namespace platform
