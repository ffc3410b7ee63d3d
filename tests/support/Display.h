#pragma once
// In-process tests of the desktop need a display. Where there is none, the
// test runs again in a child process under `xvfb-run -a` (the same binary,
// filtered to that one test) and passes or fails with it; without xvfb-run it
// is skipped.
#include <functional>
#include <string>

namespace tavro::testing {

enum class DisplayForTest { Open, RanUnderXvfb, Missing };
// Opens the display, or runs the current test under Xvfb.
DisplayForTest displayForThisTest();

// Runs GLib's main context until the probe holds or `seconds` pass on the
// real clock; returns the probe.
bool pumpUntil(const std::function<bool()>& probe, double seconds = 20);

}  // namespace tavro::testing

// First statement of a desktop test.
#define TAVRO_ON_A_DISPLAY()                                                  \
  switch (::tavro::testing::displayForThisTest()) {                           \
    case ::tavro::testing::DisplayForTest::Open: break;                       \
    case ::tavro::testing::DisplayForTest::RanUnderXvfb: return;              \
    case ::tavro::testing::DisplayForTest::Missing:                           \
      GTEST_SKIP() << "no display and no xvfb-run";                           \
  }
