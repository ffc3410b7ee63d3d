// Date's default description: what the diagnostic log lines carry.
#include "Foundation/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

// Shanghai is eight hours ahead of UTC, so a description in local time would say 21:05:09 for the
// first case.
TEST(Date, DescribesTheMomentInUtc) {
  // Whatever the local zone says.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  struct Case {
    double seconds;
    const char* text;
  };
  // Fractions go down to the whole second, before 1970 too: -0.5 is 23:59:59 of the day before,
  // where cutting towards zero would give midnight.
  for (const auto& c : {Case{1792155909.0, "2026-10-16 13:05:09 +0000"}, Case{1792155909.999, "2026-10-16 13:05:09 +0000"},
                        Case{0, "1970-01-01 00:00:00 +0000"}, Case{-0.5, "1969-12-31 23:59:59 +0000"},
                        Case{1709164800, "2024-02-29 00:00:00 +0000"}, Case{1798761599, "2026-12-31 23:59:59 +0000"}})
    EXPECT_EQ(Date(c.seconds).description(), c.text) << c.seconds;
}

TEST(Date, NowFollowsTheVirtualClock) {
  Clock::useVirtualClock(1792155909.0);
  EXPECT_EQ(Date::now().description(), "2026-10-16 13:05:09 +0000");
  // The monotonic reading is added to the starting moment: 3600.5 seconds move 13:05:09 to
  // 14:05:09.
  Clock::setVirtualMonotonic(3600 + 0.5);
  EXPECT_EQ(Date::now().timeIntervalSince1970(), 1792155909.0 + 3600.5);
  EXPECT_EQ(Date::now().description(), "2026-10-16 14:05:09 +0000");
}

}  // namespace
}  // namespace platform
