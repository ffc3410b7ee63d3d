/*
 * Checks the ordered paths at which a module is looked for, built from the executable's path as
 * text, with ".." left unresolved.
 */
#include "Foundation/ShippedModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(DesktopModule, IsLookedForBesideTheExecutableThenInItsInstalledLibraryFolder) {
  EXPECT_THAT(shippedModuleCandidates("/opt/t/bin/tavro-host", "m.so"),
              ElementsAre("/opt/t/bin/m.so", "/opt/t/bin/../lib/tavro-host/m.so"));
  EXPECT_THAT(shippedModuleCandidates("/tavro-host", "m.so"), ElementsAre("/m.so", "/../lib/tavro-host/m.so"));
  // A path without a slash counts as the current folder, written "./".
  EXPECT_THAT(shippedModuleCandidates("tavro-host", "m.so"), ElementsAre("./m.so", "./../lib/tavro-host/m.so"));
}

}  // namespace
}  // namespace platform
