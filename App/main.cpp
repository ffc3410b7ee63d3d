#include "App/AppDelegate.h"
#include "Foundation/ClassRegistry.h"
#include "ProcessEntry/UIApplicationMain.h"

int main(int argc, char** argv) {
  return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<tavro::AppDelegate>());
}
