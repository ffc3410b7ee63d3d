// The extras' main-only entry points end the process when called from another
// thread, naming themselves; the debug build is where that is switched on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "App/memory/TavroMemoryProbe.h"
#include "App/guard/TavroBackGuard.h"
#include "App/login/QishuiOfficialLogin.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

struct EntryCase {
  const char* function;
  std::function<void()> call;
};

void offTheMainThread(const std::function<void()>& call) { std::thread(call).join(); }

TEST(MainThreadEntryPoints, EachExtraRefusesACallFromAnotherThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TestHome home;  // on this thread, which makes it the main thread
  const EntryCase cases[] = {
      {"endKeepAlive", [] { TavroPlaybackKeeper::shared()->endKeepAlive("x"); }},
      {"disableGestures", [] { TavroBackGuard::disableGestures(nullptr); }},
      {"closeTapped", [] { QishuiOfficialLogin::shared()->closeTapped(); }},
      {"start", [] { TavroMemoryProbe::shared()->start(); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(offTheMainThread(c.call), std::string(c.function) + " was called off the main thread") << c.function;
    c.call();  // and on the main thread it just runs
  }
}

}  // namespace
}  // namespace tavro
