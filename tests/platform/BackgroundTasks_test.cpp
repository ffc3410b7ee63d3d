// Background tasks: identifiers, refusal and expiry as the device drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Device/Device.h"
#include "Device/SimulatedFailures.h"
#include "UIKit/UIApplication.h"

namespace platform {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ending the first task before beginning the third shows that a freed identifier is not handed out
// again: the third task gets 3, and the list keeps 2 and 3 in the order they began. The literal
// numbers need a counter that nothing has used when the test starts.
TEST(BackgroundTasks, IdentifiersCountUpFromOne) {
  auto& app = UIApplication::sharedApplication();
  auto first = app.beginBackgroundTaskWithName("tavro.playback", {});
  auto second = app.beginBackgroundTaskWithName("tavro.playback", {});
  app.endBackgroundTask(first);
  auto third = app.beginBackgroundTaskWithName("tavro.playback", {});
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(third, 3u);
  ASSERT_EQ(app.backgroundTasks().size(), 2u);
  EXPECT_EQ(app.backgroundTasks()[0].identifier, second);
  EXPECT_EQ(app.backgroundTasks()[1].name, "tavro.playback");
}

TEST(BackgroundTasks, RefusalGivesTheInvalidIdentifier) {
  auto& app = UIApplication::sharedApplication();
  SimulatedFailures::setBackgroundTasksRefused(true);
  bool expired = false;
  // The handler sets a flag so that the expiry below can show a refused task's handler is not
  // kept.
  EXPECT_EQ(app.beginBackgroundTaskWithName("tavro.playback", [&] { expired = true; }), UIBackgroundTaskInvalid);
  EXPECT_EQ(UIBackgroundTaskInvalid, 0u);
  EXPECT_THAT(app.backgroundTasks(), IsEmpty());
  Device::shared().expireBackgroundTask();
  EXPECT_FALSE(expired);

  // The switch is shared state, so turning it off both checks that tasks are granted again and
  // leaves later tests unaffected.
  SimulatedFailures::setBackgroundTasksRefused(false);
  EXPECT_NE(app.beginBackgroundTaskWithName("tavro.playback", {}), UIBackgroundTaskInvalid);
}

// The usual handler ends its own task; tasks ended before expiry hear nothing.
TEST(BackgroundTasks, ExpiryRunsTheHandlersOfHeldTasks) {
  auto& app = UIApplication::sharedApplication();
  std::vector<UIBackgroundTaskIdentifier> expired;
  // Both handlers capture these by reference and run, if at all, after the assignments below, so
  // they see the granted identifiers and not 0.
  UIBackgroundTaskIdentifier held = 0, ended = 0;
  held = app.beginBackgroundTaskWithName("tavro.playback", [&] {
    expired.push_back(held);
    app.endBackgroundTask(held);
  });
  ended = app.beginBackgroundTaskWithName("other", [&] { expired.push_back(ended); });
  app.endBackgroundTask(ended);

  Device::shared().expireBackgroundTask();
  EXPECT_THAT(expired, ElementsAre(held));
  EXPECT_THAT(app.backgroundTasks(), IsEmpty());
}

// What holds the machine awake hears of granted tasks only, and of each end
// once; an expired task lets go even when its handler does not end it.
TEST(BackgroundTasks, TheHolderHearsOfGrantedTasksAndEachEndOnce) {
  struct Holder : BackgroundTaskHolder {
    void taskBegan(std::uint64_t id, const std::string& name) override { heard.push_back("began " + std::to_string(id) + " " + name); }
    void taskEnded(std::uint64_t id) override { heard.push_back("ended " + std::to_string(id)); }
    std::vector<std::string> heard;
  };
  auto holder = std::make_shared<Holder>();
  auto& app = UIApplication::sharedApplication();
  app.setBackgroundTaskHolder(holder);
  UIBackgroundTaskIdentifier first = 0;
  first = app.beginBackgroundTaskWithName("tavro.playback", [&] { app.endBackgroundTask(first); });
  // The refused task must not use up a number: the next granted one is expected to be 2. Ending
  // the invalid identifier must not reach the holder either.
  app.setRefusesBackgroundTasks(true);
  app.beginBackgroundTaskWithName("tavro.playback", {});
  app.endBackgroundTask(UIBackgroundTaskInvalid);
  app.setRefusesBackgroundTasks(false);
  auto lingering = app.beginBackgroundTaskWithName("other", [] {});
  Device::shared().expireBackgroundTask();
  // Expiry has already ended both tasks, so these later ends and the second expiry must add
  // nothing to the four lines heard.
  app.endBackgroundTask(first);
  Device::shared().expireBackgroundTask();
  app.endBackgroundTask(lingering);
  EXPECT_THAT(holder->heard, ElementsAre("began 1 tavro.playback", "began 2 other", "ended 1", "ended 2"));
  EXPECT_THAT(app.backgroundTasks(), IsEmpty());
  // The application is shared by the whole process, so the local holder is taken off it again.
  app.setBackgroundTaskHolder(nullptr);
}

}  // namespace
}  // namespace platform
