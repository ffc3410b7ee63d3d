#include "App/AppDelegate.h"
#include "Foundation/ClassRegistry.h"
#include "UIKit/UIApplicationMain.h"

int main(int argc, char** argv) {
  return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<tavro::AppDelegate>());
}
