// The build's refusal of includes that climb out of their library
// (cmake/IncludeLayering.cmake), run on small trees and on this one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/SandboxProcess.h"
#include "tests/support/TestHome.h"

namespace {
using ::testing::HasSubstr;
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::runToEnd;
using tavro::testing::writeFile;

// The status starts at a failing value, so a check that never ran cannot pass for a success.
struct Check {
  int status = -1;
  std::string output;
  bool stamped = false;
};

// Runs the check as its own CMake process. The stamp's directory is new for each call, so a stamp
// found there was written by this run.
Check checkTree(const std::string& root) {
  auto stamp = makeTemporaryDirectory("tavro-layering-stamp") + "/stamp";
  Check check;
  // CMake needs the -D definitions ahead of -P, or the script would not see them.
  check.status = runToEnd({TAVRO_CMAKE_COMMAND, "-DROOT=" + root, "-DSTAMP=" + stamp, "-P",
                           std::string(TAVRO_SOURCE_DIR) + "/cmake/IncludeLayering.cmake"},
                          {}, &check.output);
  // Must be read before the next line removes the stamp together with its directory.
  check.stamped = std::filesystem::exists(stamp);
  std::filesystem::remove_all(std::filesystem::path(stamp).parent_path());
  return check;
}

// A tree laid out as this one, with a header in each library the cases name.
std::string fixtureTree() {
  auto root = makeTemporaryDirectory("tavro-layering");
  for (const char* header : {"App/shell/NativeExtra.h", "platform/Device/Device.h",
                             "platform/UIKit/UIView.h", "platform/WebKit/WKWebView.h"}) {
    // writeFile is given a path whose directory already exists; only the header's location
    // matters, so its content is minimal.
    std::filesystem::create_directories(std::filesystem::path(root + "/" + header).parent_path());
    writeFile(root + "/" + header, "#pragma once\n");
  }
  return root;
}

struct Case {
  const char* source;
  const char* line;     // the source's second line
  const char* refusal;  // what the check says about it; nullptr when it passes
};

TEST(IncludeLayering, RefusesWhatLeavesTheLibraryAndKeepsWhatStaysInside) {
  // App/ and tests/ each count as one library, while under platform/ a directory such as UIKit/ is
  // its own. From App/guard/, ../shell/NativeExtra.h lands in App/shell/ and passes, but
  // ../../platform/Device/Device.h rises above App/ and is refused. Leaving and coming back, as
  // ../UIKit/UIView.h does from platform/UIKit/, also passes.
  const Case cases[] = {
      // Beside the including file first, whatever its library links.
      {"App/AppDelegate.cpp", "#include \"../platform/Device/Device.h\"",
       "App/AppDelegate.cpp:2: #include \"../platform/Device/Device.h\" climbs out of App/"},
      {"App/guard/TavroBackGuard.cpp", "#include \"../../platform/Device/Device.h\"",
       "climbs out of App/"},
      {"platform/UIKit/UIView.cpp", "#include \"../WebKit/WKWebView.h\"", "climbs out of platform/UIKit/"},
      {"tests/App/AppDelegate_test.cpp", "#include \"../../App/shell/NativeExtra.h\"", "climbs out of tests/"},
      {"App/shell/WebViewLookup.cpp", "  #  include \"../../platform/WebKit/WKWebView.h\"",
       "App/shell/WebViewLookup.cpp:2: #  include \"../../platform/WebKit/WKWebView.h\" climbs out of App/"},
      // Through the link of an include root the library does have.
      {"platform/UIKit/UIWindow.cpp", "#include \"Foundation/../WebKit/WKWebView.h\"",
       "climbs out of platform/UIKit/"},
      {"App/AppDelegate.cpp", "#include <Shell/../Device/Device.h>",
       "#include <Shell/../Device/Device.h> climbs out of App/"},
      {"App/AppDelegate.cpp", "#include \"/usr/include/stdio.h\"", "names an absolute path"},
      // Inside the library, or the include roots' business.
      {"App/guard/AttachmentWatcher.cpp", "#include \"../shell/NativeExtra.h\"", nullptr},
      {"platform/UIKit/UIWindow.cpp", "#include \"../UIKit/UIView.h\"", nullptr},
      {"App/AppDelegate.cpp", "#include \"Device/Device.h\"", nullptr},
      {"App/AppDelegate.cpp", "// #include \"../platform/Device/Device.h\"", nullptr},
      {"App/AppDelegate.cpp", "const char* kLine = \"#include \\\"../platform/Device/Device.h\\\"\";", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.line);
    // A new tree for each case, so that a refused source cannot make the next case fail.
    auto root = fixtureTree();
    std::filesystem::create_directories(std::filesystem::path(root + "/" + c.source).parent_path());
    writeFile(root + "/" + c.source, std::string("// A source of the tree.\n") + c.line + "\n");
    auto check = checkTree(root);
    if (c.refusal) {
      EXPECT_NE(check.status, 0);
      EXPECT_THAT(check.output, HasSubstr(c.refusal));
      // A refusal must leave no stamp, so that a failed check cannot look finished.
      EXPECT_FALSE(check.stamped);
    } else {
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_TRUE(check.stamped);
    }
    std::filesystem::remove_all(root);
  }
}

TEST(IncludeLayering, NamesEveryRefusedLineOfAFile) {
  auto root = fixtureTree();
  std::string bad = "#include \"../platform/Device/Device.h\"\n";
  writeFile(root + "/App/AppDelegate.cpp",
            "// The host.\n#include \"shell/NativeExtra.h\"\n" + bad + "\nint a;\n" + bad);
  auto check = checkTree(root);
  EXPECT_NE(check.status, 0);
  EXPECT_THAT(check.output, HasSubstr("App/AppDelegate.cpp:3: "));
  EXPECT_THAT(check.output, HasSubstr("App/AppDelegate.cpp:6: "));
  std::filesystem::remove_all(root);
}

TEST(IncludeLayering, ThisTreePasses) {
  // Sources under tests/ are checked too, so the include lines quoted as strings in this file must
  // not count as includes.
  auto check = checkTree(TAVRO_SOURCE_DIR);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_TRUE(check.stamped);
}

}  // namespace
