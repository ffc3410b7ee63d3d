// Background tasks and sleep on the desktop, against logind stood in for on
// a private system bus: a held task holds an inhibitor, sleep and wake are
// interruptions posted off the main thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <thread>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/LogindPower.h"
#include "Foundation/NSLog.h"
#include "Foundation/NotificationCenter.h"
#include "UIKit/UIApplication.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LogindMock.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tavro::testing::eventually;
using tavro::testing::Inhibitor;
using tavro::testing::LogindMock;

// What one held task must look like to logind: what is held off, who asks, why, and the mode.
// Tests compare the whole record, so a changed wording fails them as well.
const Inhibitor kHeld{"sleep:idle", "Tavro", "Keeping the music playing in the background", "block"};

class LogindPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are constructed before SetUp runs, so whether the private bus came up is already
    // known. Its address goes into the environment here, ahead of the LogindPower each test makes,
    // which finds the bus through it.
    if (!logind.ok()) GTEST_SKIP() << "no private system bus with logind could be started here";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1);
  }
  tavro::testing::TestHome home{"", false};
  LogindMock logind;
};

TEST_F(LogindPowerTest, AnInhibitorIsHeldForEachTaskUntilItEndsOrExpires) {
  auto& app = UIApplication::sharedApplication();
  app.setBackgroundTaskHolder(std::make_shared<LogindPower>());
  auto first = app.beginBackgroundTaskWithName("tavro.playback", {});
  // The inhibitor is taken on the bus thread after the call has returned, so the test polls for it
  // instead of checking once.
  ASSERT_TRUE(eventually([&] { return logind.inhibitors() == std::vector{kHeld}; }, 10));
  // Declared before the call because the expiry handler captures it by reference; by the time the
  // handler runs it holds the identifier.
  UIBackgroundTaskIdentifier second = 0;
  second = app.beginBackgroundTaskWithName("tavro.playback", [&] { app.endBackgroundTask(second); });
  ASSERT_TRUE(eventually([&] { return logind.inhibitors().size() == 2; }, 10));

  app.endBackgroundTask(first);
  app.endBackgroundTask(first);  // already given back: nothing more is closed
  EXPECT_TRUE(eventually([&] { return logind.inhibitors() == std::vector{kHeld}; }, 10));
  // Runs the handler of the second task, which ends that task, and this is what lets the last
  // inhibitor go.
  app.expireBackgroundTasks();
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().empty(); }, 10));

  // A refused task holds nothing.
  app.setRefusesBackgroundTasks(true);
  EXPECT_EQ(app.beginBackgroundTaskWithName("tavro.playback", {}), UIBackgroundTaskInvalid);
  app.setBackgroundTaskHolder(nullptr);  // joins the bus thread after its queue
  // No polling needed: the bus thread has been joined, so nothing queued can still add an
  // inhibitor.
  EXPECT_THAT(logind.inhibitors(), IsEmpty());
  // Nothing about power is logged as long as the bus works.
  EXPECT_EQ(tavro::testing::countWithPrefix(SystemLog::capturedForTesting(), "Tavro: power:"), 0u);
}

TEST_F(LogindPowerTest, SleepAndWakeAreInterruptionsThatBeginAndEnd) {
  std::mutex mutex;
  std::vector<std::string> seen;
  // Combined with "and" at each notification, so a single one delivered on the test's thread turns
  // it false for good.
  bool offMain = true;
  const auto test = std::this_thread::get_id();
  NotificationCenter::defaultCenter().addObserver(
      AVAudioSessionInterruptionNotification, &AVAudioSession::sharedInstance(), [&](const Notification& n) {
        // The observer runs on another thread while the test polls the same list, so both sides
        // take the lock.
        std::lock_guard lock(mutex);
        seen.push_back(n.userInfo->at(AVAudioSessionInterruptionTypeKey).description());
        offMain = offMain && std::this_thread::get_id() != test;
      });
  // No background task is begun: the object by itself is enough to turn the sleep signals into
  // interruptions.
  auto power = std::make_unique<LogindPower>();
  ASSERT_TRUE(logind.emitPrepareForSleep(true));
  ASSERT_TRUE(logind.emitPrepareForSleep(false));
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
      },
      10));
  // Ends the bus side before the list is read without the lock below.
  power.reset();
  // 1 is the beginning of an interruption and 0 its end, in the order the two signals were sent.
  EXPECT_THAT(seen, ElementsAre("1", "0"));
  EXPECT_TRUE(offMain);
}

TEST(LogindPower, WithoutASystemBusTasksAreGrantedAndOneLineSaysSleepCannotBeHeldOff) {
  tavro::testing::TestHome home{"", false};
  // The folder is new and empty, so connecting to this path fails. The test does without the
  // fixture and therefore runs where no private bus can be started.
  auto missing = tavro::testing::makeTemporaryDirectory("tavro-no-bus") + "/system_bus_socket";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + missing).c_str(), 1);
  auto& app = UIApplication::sharedApplication();
  app.setBackgroundTaskHolder(std::make_shared<LogindPower>());
  // The line comes when the object is made, before any task has begun. The count is still 1 after
  // two tasks, so it is not repeated for each of them.
  EXPECT_EQ(tavro::testing::countWithPrefix(SystemLog::capturedForTesting(), "Tavro: power: "), 1u) << "said at start";
  auto first = app.beginBackgroundTaskWithName("tavro.playback", {});
  auto second = app.beginBackgroundTaskWithName("tavro.playback", {});
  // A task is granted even though nothing holds off sleep for it: a missing bus costs the
  // inhibitor, not the task.
  EXPECT_NE(first, UIBackgroundTaskInvalid);
  EXPECT_NE(second, UIBackgroundTaskInvalid);
  app.endBackgroundTask(first);
  app.endBackgroundTask(second);
  app.setBackgroundTaskHolder(nullptr);
  auto log = SystemLog::capturedForTesting();
  ASSERT_EQ(tavro::testing::countWithPrefix(log, "Tavro: power: "), 1u);
  EXPECT_THAT(log, ::testing::Contains(::testing::StartsWith(
                       "Tavro: power: sleep cannot be held off while a background task runs (no system bus: ")));
}

}  // namespace
}  // namespace platform
