// Timers, the main queue and delayed blocks on the virtual clock, and one
// check on the real clock that the idle main thread sleeps.
#include "Foundation/RunLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/Date.h"
#include "tests/support/TestHome.h"
#include "tests/support/ThreadSwitches.h"

namespace platform {
namespace {
using tavro::testing::kTestStartTime;
using tavro::testing::TestHome;
using tavro::testing::voluntarySwitches;
using ::testing::ElementsAre;
using ::testing::Pair;

// Seconds since the test started, on the clock Date reads.
double elapsed() { return Date::now().timeIntervalSince1970() - kTestStartTime; }

// recorder() returns a block that holds a pointer to this object, so a Firings has to stay in
// place for as long as its timers can fire. Each entry pairs the name with the clock as the block
// saw it.
struct Firings {
  std::vector<std::pair<std::string, double>> log;
  auto recorder(std::string name) {
    return [this, name = std::move(name)](Timer&) { log.emplace_back(name, elapsed()); };
  }
};

TEST(RunLoop, FiresTimersInDeadlineOrderWithTheClockAtEachDeadline) {
  TestHome home;
  Firings firings;
  auto repeating = Timer::scheduledTimerWithTimeInterval(3, true, firings.recorder("every3"));
  auto late = Timer::scheduledTimerWithTimeInterval(5, false, firings.recorder("once5"));
  auto early = Timer::scheduledTimerWithTimeInterval(1, false, firings.recorder("once1"));

  // One advance passes several deadlines. The repeating timer fires at 3, 6 and 9, its next
  // deadline, 12, being beyond the end, and the others fall in between by deadline, not by the
  // order in which they were scheduled.
  RunLoop::main().advance(10);

  EXPECT_THAT(firings.log, ElementsAre(Pair("once1", 1), Pair("every3", 3), Pair("once5", 5), Pair("every3", 6),
                                       Pair("every3", 9)));
  // The clock ends where advance() was told to go, not at the last deadline, 9.
  EXPECT_EQ(elapsed(), 10);
  EXPECT_FALSE(early->isValid());
  EXPECT_FALSE(late->isValid());
  EXPECT_TRUE(repeating->isValid());
  // A timer that does not repeat leaves the run loop once it has fired, so only the repeating one
  // is counted.
  EXPECT_EQ(RunLoop::main().timerCount(), 1u);
}

// Blocks posted and timers scheduled while time moves run at that moment.
TEST(RunLoop, WorkStartedByATimerRunsWithinTheSameAdvance) {
  TestHome home;
  std::vector<std::pair<std::string, double>> log;
  Timer::scheduledTimerWithTimeInterval(1, false, [&](Timer&) {
    DispatchQueue::main().async([&] { log.emplace_back("posted", elapsed()); });
    Timer::scheduledTimerWithTimeInterval(1.5, false, [&](Timer&) { log.emplace_back("chained", elapsed()); });
  });
  // The clock has to stop at 1 for the first timer: the posted block then sees 1, and the second
  // timer is due at 1 + 1.5 = 2.5. Had the clock jumped to 4 first, they would be stamped 4 and
  // 5.5 or not run at all.
  RunLoop::main().advance(4);
  EXPECT_THAT(log, ElementsAre(Pair("posted", 1), Pair("chained", 2.5)));
}

// step * steps must come to 40 seconds, since the test expects exactly twenty firings two seconds
// apart.
struct Stepping {
  const char* name;
  double step;
  int steps;
};
void PrintTo(const Stepping& s, std::ostream* os) { *os << s.name; }

class TwoSecondTimer : public ::testing::TestWithParam<Stepping> {};

TEST_P(TwoSecondTimer, FiresTwentyTimesInFortySeconds) {
  TestHome home;
  std::vector<double> stamps;
  Timer::scheduledTimerWithTimeInterval(2.0, true, [&](Timer&) { stamps.push_back(elapsed()); });
  for (int i = 0; i < GetParam().steps; ++i) RunLoop::main().advance(GetParam().step);
  ASSERT_EQ(stamps.size(), 20u);
  // Steps of 2.5 do not line up with the interval, so each deadline has to follow from the one
  // before and not from where an advance ended: after 2 comes 4, not 4.5. The twentieth firing
  // falls at 40, the very end of the last advance, so a deadline equal to the end still counts.
  for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], 2.0 * double(i + 1));
}

INSTANTIATE_TEST_SUITE_P(Advancing, TwoSecondTimer,
                         ::testing::Values(Stepping{"atOnce", 40, 1}, Stepping{"inHalfSeconds", 0.5, 80},
                                           Stepping{"inSecondsAndAHalf", 2.5, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunLoop, InvalidateStopsATimerFromOutsideAndFromItsOwnBlock) {
  TestHome home;
  int outside = 0, inside = 0;
  auto stoppedOutside = Timer::scheduledTimerWithTimeInterval(1, true, [&](Timer&) { ++outside; });
  // The block is handed its own timer, so it can stop it without capturing the variable that is
  // still being initialized here.
  auto stoppedInside = Timer::scheduledTimerWithTimeInterval(1, true, [&](Timer& timer) {
    if (++inside == 3) timer.invalidate();
  });
  // Both timers fire at 1 and 2. The outer one is then stopped at a count of 2, while the other
  // goes on to 3 and stops itself, so the 20 seconds that follow add just one firing.
  RunLoop::main().advance(2);
  stoppedOutside->invalidate();
  RunLoop::main().advance(20);

  EXPECT_EQ(outside, 2);
  EXPECT_EQ(inside, 3);
  EXPECT_FALSE(stoppedOutside->isValid());
  EXPECT_FALSE(stoppedInside->isValid());
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

// The run loop keeps a scheduled timer alive; the caller need not.
TEST(RunLoop, HoldsATimerTheCallerDropped) {
  TestHome home;
  int fired = 0;
  Timer::scheduledTimerWithTimeInterval(1, true, [&](Timer&) { ++fired; });
  RunLoop::main().advance(3);
  EXPECT_EQ(fired, 3);
}

TEST(RunLoop, AsyncAfterRunsOnceAtItsDelay) {
  TestHome home;
  std::vector<double> stamps;
  DispatchQueue::main().asyncAfter(2.5, [&] { stamps.push_back(elapsed()); });
  // Just short of the delay nothing may run. The next advance goes on to 12.4, yet the stamp must
  // be 2.5, the deadline itself.
  RunLoop::main().advance(2.4);
  EXPECT_TRUE(stamps.empty());
  RunLoop::main().advance(10);
  EXPECT_THAT(stamps, ElementsAre(2.5));
}

TEST(RunLoop, AsyncFromAnotherThreadRunsOnTheMainThreadInOrder) {
  TestHome home;
  const auto mainId = std::this_thread::get_id();
  std::vector<int> ran;
  bool allOnMain = true;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      DispatchQueue::main().async([&, i] {
        // The vector needs no lock because these blocks, and the condition that reads its size,
        // run on the main thread.
        ran.push_back(i);
        allOnMain = allOnMain && std::this_thread::get_id() == mainId && RunLoop::main().isMainThread();
      });
  });
  // The main thread has to turn its loop here: the blocks wait in its queue, and joining the
  // poster would not run them. The 30 is a limit for the case that they never arrive.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.size() == 3; }, 30));
  poster.join();
  EXPECT_THAT(ran, ElementsAre(0, 1, 2));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(elapsed(), 0) << "waiting for other threads must not move virtual time";
}

// A main-only call from another thread ends the process and names the call,
// while the calls that are safe from any thread go through.
TEST(RunLoopDeathTest, AMainOnlyCallFromAnotherThreadAbortsWithItsName) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  TestHome home;
  // The join makes sure that the call is over before the next one starts.
  auto offMain = [](auto call) {
    std::thread other(call);
    other.join();
  };
  offMain([] { DispatchQueue::main().asyncAfter(1, [] {}); });
  offMain([] { DispatchQueue::main().async([] {}); });
  // EXPECT_DEATH runs the statement in a child process and matches the pattern against its error
  // output, so the abort does not end the test program itself.
  EXPECT_DEATH(offMain([] { Timer::scheduledTimerWithTimeInterval(1, false, [](Timer&) {}); }),
               "scheduledTimerWithTimeInterval was called off the main thread");
  EXPECT_DEATH(offMain([] { RunLoop::main().drain(); }), "drain was called off the main thread");
#endif
}

// Real clock: waiting 0.2 s for a timer, the main thread sleeps until its
// deadline instead of polling, so it is switched out only a few times.
TEST(RunLoop, IdleMainThreadSleepsUntilTheNextDeadline) {
  TestHome home("", /*virtualClock=*/false);
  bool fired = false;
  Timer::scheduledTimerWithTimeInterval(0.2, false, [&](Timer&) {
    fired = true;
    // run() returns only after stop(). Posting the stop instead of calling it makes the loop
    // handle a queued block as well after it wakes for the timer.
    DispatchQueue::main().async([] { RunLoop::main().stop(); });
  });
  // Counted from just before run(), so that switches during the setup do not add to the figure.
  const long before = voluntarySwitches();
  RunLoop::main().run();
  const long switches = voluntarySwitches() - before;
  EXPECT_TRUE(fired);
  // A voluntary switch is counted when the thread gives up the processor to wait. Polling every
  // millisecond would make about 200 in 0.2 s, while one long sleep makes a few; 20 leaves room
  // for incidental waits.
  EXPECT_LT(switches, 20);
}

}  // namespace
}  // namespace platform
