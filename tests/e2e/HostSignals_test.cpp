// Signals reaching the real tavro-host, headless, its console reading an
// input the test keeps open, as a terminal or a supervising pipe would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>

#include "tests/support/HostProcess.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SpawningBackend.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using testing::eventually;
using testing::HostProcess;
using testing::signalBit;

constexpr std::uint64_t kTerminating = signalBit(SIGINT) | signalBit(SIGTERM) | signalBit(SIGHUP);

// A host started with the given terminating signals ignored (the rest at
// their defaults) and the given ones blocked: it inherits both from the test,
// which holds them so only while the host is spawned.
std::unique_ptr<HostProcess> startHost(const std::string& home, const std::string& resources,
                                       std::initializer_list<int> ignored, std::initializer_list<int> blocked) {
  struct sigaction before[3] {};
  const int numbers[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = std::find(ignored.begin(), ignored.end(), numbers[i]) != ignored.end() ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(numbers[i], &action, &before[i]);
  }
  sigset_t mask, previous;
  sigemptyset(&mask);
  for (int number : blocked) sigaddset(&mask, number);
  pthread_sigmask(SIG_BLOCK, &mask, &previous);
  auto host = std::make_unique<HostProcess>(home, std::vector<std::string>{"--headless", "--resources", resources});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(numbers[i], &before[i], nullptr);
  return host;
}

std::size_t willTerminateLines(const HostProcess& host) {
  auto lines = testing::readLines(host.standardErrorPath());
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "Tavro: lifecycle willTerminate"));
}

// Each of interrupt, terminate and hang-up ends the host within a second,
// with will-terminate and status 0, while the console's reader waits on the
// open input; the processes the backend started end with it. The host is
// started with all three blocked: it clears the mask before anything starts,
// so its children begin with none blocked.
TEST(HostSignals, EachEndsTheHostAtOnceWhileTheConsoleWaitsForInput) {
  auto resources = testing::makeResourcesWithASpawningBackend(2);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(number));
    auto home = testing::makeTemporaryDirectory("tavro-signals");
    auto host = startHost(home, resources, {}, {SIGINT, SIGTERM, SIGHUP});
    std::vector<pid_t> children;
    ASSERT_TRUE(eventually([&] { return !(children = testing::backendChildren(home, 2)).empty(); }, 15));
    // Answered, so the console's reader is back waiting for the next line.
    ASSERT_TRUE(host->command("ui dump").ok);
    auto descendants = testing::descendantsOf(host->pid());
    std::vector<testing::ProcessIdentity> started;
    for (pid_t p : descendants)
      if (auto identity = testing::identify(p)) started.push_back(*identity);
    ASSERT_GE(started.size(), children.size());
    for (pid_t child : children) {
      auto masks = testing::signalMasks(child);
      ASSERT_TRUE(masks);
      EXPECT_EQ(masks->blocked & kTerminating, 0u) << testing::describeSignalMasks({child});
    }

    auto sent = std::chrono::steady_clock::now();
    host->signal(number);
    int status = host->waitForExit(1.0);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(status, 0) << "still running " << took << " s after the signal";
    EXPECT_EQ(willTerminateLines(*host), 1u);
    EXPECT_TRUE(eventually([&] { return std::none_of(started.begin(), started.end(), testing::isAlive); }, 5));
    for (const auto& process : started)
      EXPECT_FALSE(testing::isAlive(process)) << testing::commandName(process.pid) << " " << process.pid;
  }
}

// A hang-up while the host is still starting is held until the launch is
// done, and then ends the host as any other does. Sent at the first moment
// one can be caught. How soon after the spawn that moment comes (some 3 ms,
// libnode being opened only when the backend starts) is a speed, measured
// apart and recorded here as a property, not asserted: a blind delay would
// fail on a machine slow enough.
TEST(HostSignals, ASignalDuringTheLaunchEndsTheHostOnceItIsUp) {
  struct Case {
    const char* name;
    std::function<void(const HostProcess&)> beforeTheSignal;
  };
  const std::vector<Case> cases = {
      {"at the first moment it is caught",
       [](const HostProcess& host) {
         // Read without pause: a poll's interval would let the launch finish
         // first.
         auto spawned = std::chrono::steady_clock::now();
         auto deadline = spawned + std::chrono::seconds(10);
         std::optional<testing::SignalMasks> masks;
         while (!(masks = testing::signalMasks(host.pid())) || !(masks->caught & signalBit(SIGHUP)))
           ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host never caught hang-up";
         ::testing::Test::RecordProperty(
             "spawn_to_handler_us",
             std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                   spawned)
                                .count()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto home = testing::makeTemporaryDirectory("tavro-signals");
    auto resources = testing::makeResourcesWithASpawningBackend(0);
    auto host = startHost(home, resources, {}, {});
    c.beforeTheSignal(*host);
    host->signal(SIGHUP);
    EXPECT_EQ(host->waitForExit(15), 0);
    EXPECT_EQ(willTerminateLines(*host), 1u);
  }
}

// Started with interrupt and hang-up ignored (nohup, a background job), the
// host keeps them ignored and goes on; terminate still ends it.
TEST(HostSignals, InterruptAndHangUpIgnoredAtTheStartStayIgnored) {
  auto home = testing::makeTemporaryDirectory("tavro-signals");
  auto host = startHost(home, testing::makeResourcesWithASpawningBackend(0), {SIGINT, SIGHUP}, {});
  ASSERT_TRUE(host->command("ui dump").ok);
  auto masks = testing::signalMasks(host->pid());
  ASSERT_TRUE(masks);
  EXPECT_EQ(masks->ignored & kTerminating, signalBit(SIGINT) | signalBit(SIGHUP));
  host->signal(SIGINT);
  host->signal(SIGHUP);
  EXPECT_TRUE(host->command("ui dump").ok);
  host->signal(SIGTERM);
  EXPECT_EQ(host->waitForExit(1.0), 0);
  EXPECT_EQ(willTerminateLines(*host), 1u);
}

}  // namespace
}  // namespace tavro
