#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Darwin/ListenerOwner.h"
#include "tests/App/login/LoginTestRig.h"

namespace tavro::testing {
namespace {
using namespace platform;

std::size_t loginLines(const std::string& line) {
  std::size_t n = 0;
  for (const auto& logged : systemLog()) n += logged.rfind("Tavro: login:", 0) == 0;
  return line.empty() ? n : countWithPrefix(systemLog(), line);
}

struct HolderCase {
  std::string name;
  ListenerOwner owner;
  std::string lead;  // what the line says before the address; "" for no line
};

void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.name; }

class BackendHolderTest : public ::testing::TestWithParam<HolderCase> {
 protected:
  void TearDown() override { ListenerOwnership::setAnswerForTesting(std::nullopt); }
  LoginRig rig;
};

// The flag server runs in this test's process, so without a fixed answer the
// port is found to be ours, as the real backend's is.
TEST_P(BackendHolderTest, AFlagFromAPortNotOursNeverOpensTheOverlayAndIsSaidOncePerChange) {
  const auto& row = GetParam();
  const std::string line =
      row.lead.empty() ? "" : row.lead + rig.flag.backend().hostAndPort() + "; the login flag is ignored";
  rig.connectWindowScene();
  ASSERT_TRUE(rig.flag.start()) << "the flag server did not start";
  rig.flag.answer("true");
  ListenerOwnership::setAnswerForTesting(row.owner);
  rig.login().startWatching();
  for (std::size_t poll = 1; poll <= 3; ++poll) {
    rig.loop().advance(kPollInterval);
    rig.settle(poll);
  }
  EXPECT_TRUE(rig.overlays().empty());
  EXPECT_EQ(rig.loop().timerCount(), 1u) << "no cookie timer without an overlay";
  const std::size_t said = line.empty() ? 0 : 1;
  EXPECT_EQ(loginLines(line), said);
  EXPECT_EQ(loginLines(""), said) << "one line, whatever the number of polls";

  // Our own backend back on the port: the next true poll opens the overlay.
  ListenerOwnership::setAnswerForTesting(std::nullopt);
  rig.loop().advance(kPollInterval);
  ASSERT_TRUE(rig.waitForOverlay());
  rig.login().closeTapped();

  // Taken again: said again, once.
  ListenerOwnership::setAnswerForTesting(row.owner);
  for (std::size_t poll = 5; poll <= 6; ++poll) {
    rig.loop().advance(kPollInterval);
    rig.settle(poll);
  }
  EXPECT_TRUE(rig.overlays().empty());
  EXPECT_EQ(loginLines(""), 2 * said);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, BackendHolderTest,
    ::testing::Values(
        HolderCase{"AnotherProcess", ListenerOwner::AnotherProcess, "Tavro: login: another process holds "},
        HolderCase{"CannotTell", ListenerOwner::Unknown, "Tavro: login: cannot tell which process holds "},
        // Whoever answered has gone by the time the flag is judged: nothing to show, nothing to say.
        HolderCase{"NobodyAnyMore", ListenerOwner::Nobody, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::testing
