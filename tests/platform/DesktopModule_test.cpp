#include "Device/DesktopModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(DesktopModule, IsLookedForBesideTheExecutableThenInItsInstalledLibraryFolder) {
  EXPECT_THAT(desktopModuleCandidates("/opt/t/bin/tavro-host", "m.so"),
              ElementsAre("/opt/t/bin/m.so", "/opt/t/bin/../lib/tavro-host/m.so"));
  EXPECT_THAT(desktopModuleCandidates("/tavro-host", "m.so"), ElementsAre("/m.so", "/../lib/tavro-host/m.so"));
  EXPECT_THAT(desktopModuleCandidates("tavro-host", "m.so"), ElementsAre("./m.so", "./../lib/tavro-host/m.so"));
}

}  // namespace
}  // namespace platform
