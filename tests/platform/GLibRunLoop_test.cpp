// The main run loop driven by GLib's main context, as on the desktop: the same
// timers and posted blocks, with GLib's own sources running in between.
#include "WebKitGTK/GLibRunLoop.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Value.h"
#include "tests/support/TestHome.h"
#include "tests/support/ThreadSwitches.h"

namespace platform {
namespace {
using tavro::testing::kTestStartTime;
using tavro::testing::TestHome;
using tavro::testing::voluntarySwitches;
using ::testing::ElementsAre;

double elapsed() { return Date::now().timeIntervalSince1970() - kTestStartTime; }

// Ends a run that would otherwise wait for ever, so a lost wake-up fails the
// test instead of hanging it.
struct Watchdog {
  explicit Watchdog(bool& expired) {
    id = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          RunLoop::main().stop();
          return G_SOURCE_REMOVE;
        },
        &expired);
  }
  ~Watchdog() { g_source_remove(id); }
  guint id;
};

// Stands for the desktop's time on the virtual clock: a GLib idle source that
// moves the clock one step each time GLib has nothing more urgent to do.
struct DesktopTime {
  std::vector<double> steps;  // seconds since the start
  std::size_t next = 0;
  double start = Clock::monotonicNow();
  std::vector<std::string>* log;

  static gboolean tick(gpointer data) {
    auto& time = *static_cast<DesktopTime*>(data);
    if (time.next == time.steps.size()) return G_SOURCE_CONTINUE;
    double to = time.steps[time.next++];
    time.log->push_back("clock to " + shortestDecimal(to));
    Clock::setVirtualMonotonic(time.start + to);
    return G_SOURCE_CONTINUE;
  }
};

// Timers due by the time GLib's clock source got to fire in deadline order,
// each seeing the clock where it was left; the blocks they post run before
// GLib's next turn, and other GLib sources run in between.
TEST(GLibRunLoop, RunsTimersInDeadlineOrderAndPostedBlocksBetweenGLibSources) {
  TestHome home;
  driveMainRunLoopWithGLib();
  bool expired = false;
  Watchdog watchdog(expired);
  std::vector<std::string> log;
  auto at = [&](const std::string& what) { log.push_back(what + " at " + shortestDecimal(elapsed())); };
  Timer::scheduledTimerWithTimeInterval(2, false, [&](Timer&) {
    at("two");
    RunLoop::main().stop();
  });
  Timer::scheduledTimerWithTimeInterval(1, false, [&](Timer&) {
    at("one");
    DispatchQueue::main().async([&] { at("posted by one"); });
  });
  DispatchQueue::main().async([&] { at("posted first"); });
  DesktopTime time{{1.5, 3}, 0, Clock::monotonicNow(), &log};
  guint desktop = g_idle_add(DesktopTime::tick, &time);

  RunLoop::main().run();
  g_source_remove(desktop);

  EXPECT_FALSE(expired);
  EXPECT_THAT(log, ElementsAre("posted first at 0", "clock to 1.5", "one at 1.5", "posted by one at 1.5", "clock to 3",
                               "two at 3"));
}

TEST(GLibRunLoop, ABlockPostedFromAnotherThreadWakesTheSleepingLoop) {
  TestHome home;
  driveMainRunLoopWithGLib();
  bool expired = false;
  Watchdog watchdog(expired);
  bool ranOnMain = false;
  std::thread poster([&] {
    DispatchQueue::main().async([&] {
      ranOnMain = RunLoop::main().isMainThread();
      RunLoop::main().stop();
    });
  });
  RunLoop::main().run();
  poster.join();
  EXPECT_FALSE(expired);
  EXPECT_TRUE(ranOnMain);
}

TEST(GLibRunLoop, AStopBeforeRunEndsTheNextRunAtOnce) {
  TestHome home;
  driveMainRunLoopWithGLib();
  bool expired = false;
  Watchdog watchdog(expired);
  RunLoop::main().stop();
  RunLoop::main().run();
  EXPECT_FALSE(expired);
}

// Real clock: GLib sleeps until our next deadline instead of polling.
TEST(GLibRunLoop, IdleMainThreadSleepsUntilTheNextDeadline) {
  TestHome home("", /*virtualClock=*/false);
  driveMainRunLoopWithGLib();
  bool fired = false;
  Timer::scheduledTimerWithTimeInterval(0.2, false, [&](Timer&) {
    fired = true;
    RunLoop::main().stop();
  });
  const long before = voluntarySwitches();
  RunLoop::main().run();
  const long switches = voluntarySwitches() - before;
  EXPECT_TRUE(fired);
  EXPECT_LT(switches, 20);
}

}  // namespace
}  // namespace platform
