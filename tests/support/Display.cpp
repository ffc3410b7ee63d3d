#include "tests/support/Display.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/TestHome.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace tavro::testing {
namespace {
constexpr char kMarker[] = "TAVRO_TEST_UNDER_XVFB";

}  // namespace

DisplayForTest displayForThisTest() {
  // What the desktop remembers between runs (the window size) stays in the
  // test's own folder, not the developer's.
  static const std::string config = makeTemporaryDirectory("tavro-config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (gtk_init_check(nullptr, nullptr)) return DisplayForTest::Open;
  if (std::getenv(kMarker)) {
    ADD_FAILURE() << "xvfb-run gave no display";
    return DisplayForTest::RanUnderXvfb;
  }
  if (!onPath("xvfb-run")) return DisplayForTest::Missing;

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {"xvfb-run", "-a", self,
                                   std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  // The toolkit's caches live for the process; they are not leaks of ours.
  const char* asan = std::getenv("ASAN_OPTIONS");
  auto env = environmentWith({std::string(kMarker) + "=1",
                              std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"});
  auto argv = nullTerminated(args);
  auto envp = nullTerminated(env);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "could not start xvfb-run";
    return DisplayForTest::RanUnderXvfb;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed under Xvfb (its output is above)";
  return DisplayForTest::RanUnderXvfb;
}

bool pumpUntil(const std::function<bool()>& probe, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Wakes the context now and then, so a blocking iteration comes back to the probe.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  while (!(held = probe()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return held;
}

}  // namespace tavro::testing
