// Launch order: what the delegate starts when it finishes launching comes
// before the step that only the scenes need, and that step before the first
// scene connects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/Device.h"
#include "Foundation/ClassRegistry.h"
#include "UIKit/UIApplication.h"

namespace platform {
namespace {
using ::testing::ElementsAre;

std::vector<std::string> events;

class RecordingDelegate : public UIApplicationDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(UIApplication&, const std::map<std::string, std::string>&) override {
    events.push_back("finished launching");
    return true;
  }
  std::shared_ptr<UISceneConfiguration> configurationForConnectingSceneSession(
      UIApplication& app, const std::shared_ptr<UISceneSession>& session, const UISceneConnectionOptions& options) override {
    events.push_back("scene connecting");
    return UIApplicationDelegate::configurationForConnectingSceneSession(app, session, options);
  }
  void applicationDidBecomeActive(UIApplication&) override { events.push_back("active"); }
};

TEST(DeviceLaunch, TheStepBeforeTheScenesRunsBetweenLaunchingAndTheFirstScene) {
  Device::shared().launch(NSStringFromClass<RecordingDelegate>(), [] { events.push_back("before scenes"); });
  EXPECT_THAT(events, ElementsAre("finished launching", "before scenes", "scene connecting", "active"));
}

}  // namespace
}  // namespace platform
