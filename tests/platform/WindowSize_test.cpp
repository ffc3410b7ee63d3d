// The desktop window's remembered size: what was saved comes back, and a
// missing, damaged or absurd file gives the first-run size.
#include "WebKitGTK/WindowSize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/AppManifest.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::writeFile;

const WindowSize kFirstRun{390, 844, false};

TEST(WindowSize, ASavedSizeComesBackInAFolderMadeForIt) {
  const std::string file = makeTemporaryDirectory("tavro-config") + "/tavro/window.ini";
  saveWindowSize(file, {1024, 700, true});
  EXPECT_EQ(loadWindowSize(file, kFirstRun), (WindowSize{1024, 700, true}));
  saveWindowSize(file, {640, 480, false});
  EXPECT_EQ(loadWindowSize(file, kFirstRun), (WindowSize{640, 480, false}));
  // A size no window should have is not stored over a good one.
  saveWindowSize(file, {0, 480, false});
  EXPECT_EQ(loadWindowSize(file, kFirstRun), (WindowSize{640, 480, false}));
}

TEST(WindowSize, AMissingDamagedOrAbsurdFileGivesTheFirstRunSize) {
  const std::string folder = makeTemporaryDirectory("tavro-config");
  EXPECT_EQ(loadWindowSize(folder + "/none.ini", kFirstRun), kFirstRun);
  const std::vector<std::string> contents = {
      "not a key file \x01",
      "[window]\nwidth=abc\nheight=700\n",
      "[window]\nwidth=800\n",
      "[window]\nwidth=-5\nheight=700\n",
      "[window]\nwidth=800\nheight=99999999\n",
      "[other]\nwidth=800\nheight=700\n",
  };
  for (const auto& text : contents) {
    writeFile(folder + "/window.ini", text);
    EXPECT_EQ(loadWindowSize(folder + "/window.ini", kFirstRun), kFirstRun) << text;
  }
}

// Each application keeps its own file; the example's size from before ids
// were per application is kept while nothing newer is there.
TEST(WindowSize, EachApplicationHasItsFileAndTheExampleKeepsItsEarlierOne) {
  struct Case {
    std::string id;
    bool earlierThere;
    bool ownThere;
    std::string expected;  // relative to the configuration folder
  };
  const std::string example = AppManifest::kDefaultId;
  for (const auto& c : {Case{example, false, false, example + "/window.ini"},
                        Case{example, true, false, "tavro/window.ini"},
                        Case{example, true, true, example + "/window.ini"},
                        Case{"org.example.Other", true, false, "org.example.Other/window.ini"}}) {
    const std::string config = makeTemporaryDirectory("tavro-config");
    if (c.earlierThere) saveWindowSize(config + "/tavro/window.ini", {800, 600, false});
    if (c.ownThere) saveWindowSize(config + "/" + c.id + "/window.ini", {800, 600, false});
    EXPECT_EQ(windowSizeFile(config, c.id), config + "/" + c.expected)
        << c.id << " earlier=" << c.earlierThere << " own=" << c.ownThere;
  }
}

}  // namespace
}  // namespace platform
