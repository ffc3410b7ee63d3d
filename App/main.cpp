#include <unistd.h>

#include <cstdio>

#include "App/AppDelegate.h"
#include "App/backend/BackendPage.h"
#include "App/backend/NodeChild.h"
#include "Foundation/ClassRegistry.h"
#include "ProcessEntry/UIApplicationMain.h"

int main(int argc, char** argv) {
  if (tavro::startedAsNode(argc, argv)) {
    int status = tavro::runAsNode(argc, argv);
    std::fflush(nullptr);
    // The runtime's threads are never torn down (NodeRuntime.cpp): no static
    // destructor may run beside them.
    ::_exit(status);
  }
  tavro::setRestartHost(platform::restartHost);
  return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<tavro::AppDelegate>());
}
