// The application's folders (home, Documents, resources), the environment,
// and appending to a file from several threads.
#include "Foundation/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Environment.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::readLines;
using tavro::testing::writeFile;

// Checks the folder lookups, the environment and appending files against real temporary folders.
// configureApplication sets the home and resource folders that FileManager and Bundle then report,
// so each folder test calls it before looking anything up, and a later call replaces the earlier
// one. The helper here asks for the user's Documents folder, and an empty list means there is
// none. The append test has several threads write to one file and compares what is left on disk
// with what they sent.
std::vector<URL> documentURLs() {
  return FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::DocumentDirectory,
                                                        SearchPathDomainMask::UserDomainMask);
}

bool isDirectory(const std::string& path) { return std::filesystem::is_directory(path); }

TEST(FileManager, CreatesHomeAndDocumentsAtConfiguration) {
  auto base = makeTemporaryDirectory();
  // Several levels are missing, so configuration has to make the parents too.
  const auto home = base + "/not/yet/there";
  configureApplication({home, ""});
  ASSERT_TRUE(isDirectory(home + "/Documents"));
  auto urls = documentURLs();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].path(), home + "/Documents");
  EXPECT_EQ(urls[0].absoluteString(), "file://" + home + "/Documents");
  std::filesystem::remove_all(base);
}

TEST(FileManager, FindsNoDocumentsWhenTheFolderIsMissing) {
  auto base = makeTemporaryDirectory();
  configureApplication({base, ""});
  // rmdir succeeds only on an existing, empty folder, so this also shows that configuration made
  // Documents. The lookup afterwards must not make it again.
  ASSERT_EQ(::rmdir((base + "/Documents").c_str()), 0);
  EXPECT_TRUE(documentURLs().empty());
  std::filesystem::remove_all(base);
}

// A home below a plain file cannot be made: the lookup is empty, nothing fails.
TEST(FileManager, FindsNoDocumentsWhenTheHomeCannotBeMade) {
  auto base = makeTemporaryDirectory();
  writeFile(base + "/file", "x");
  configureApplication({base + "/file/home", ""});
  EXPECT_TRUE(documentURLs().empty());
  configureApplication({"", ""});
  EXPECT_TRUE(documentURLs().empty());
  std::filesystem::remove_all(base);
}

TEST(Bundle, HasAResourcePathOnlyWhenTheFolderExists) {
  auto base = makeTemporaryDirectory();
  writeFile(base + "/plain", "x");
  struct Case {
    std::string resources;
    bool present;
  };
  // Each case configures anew, so this also shows that the bundle does not hold on to the first
  // path it was given. A plain file counts as no folder.
  for (const auto& c : {Case{base, true}, Case{base + "/missing", false}, Case{base + "/plain", false}, Case{"", false}}) {
    configureApplication({"", c.resources});
    auto path = Bundle::mainBundle().resourcePath();
    EXPECT_EQ(path, c.present ? std::optional<std::string>(c.resources) : std::nullopt) << c.resources;
  }
  std::filesystem::remove_all(base);
}

TEST(ProcessInfo, ReadsTheEnvironmentAnewOnEveryCall) {
  auto& info = ProcessInfo::processInfo();
  ::unsetenv("TAVRO_TEST_VALUE");
  EXPECT_EQ(info.environmentValue("TAVRO_TEST_VALUE"), std::nullopt);
  ::setenv("TAVRO_TEST_VALUE", "1", 1);
  EXPECT_EQ(info.environmentValue("TAVRO_TEST_VALUE"), "1");
  ::setenv("TAVRO_TEST_VALUE", "", 1);
  // Set but empty differs from unset: an empty string here, no value above.
  EXPECT_EQ(info.environmentValue("TAVRO_TEST_VALUE"), "");
}

TEST(FileHandle, AppendsFromSeveralThreadsWithEveryLineWhole) {
  auto base = makeTemporaryDirectory();
  const auto path = base + "/lines.log";
  writeFile(path, "kept\n");
  constexpr int kThreads = 8, kLines = 500;
  // Long enough that a torn write would show.
  const std::string padding(300, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      // Each thread opens a handle of its own, so a lock inside one handle would not be enough to
      // keep the lines whole.
      auto handle = FileHandle::fileHandleForAppendingAtPath(path);
      // A failure here leaves only this thread's lambda; the line count below then comes up short.
      ASSERT_TRUE(handle);
      // The newline travels in the same write as its line. Sent separately, another thread's line
      // could land in between.
      for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(handle->writeData(std::to_string(t) + ":" + std::to_string(i) + ":" + padding + "\n"));
    });
  for (auto& w : writers) w.join();

  auto lines = readLines(path);
  // 8 * 500 + 1 = 4001 lines, the extra one being the text already there. The count also catches a
  // line written twice, which the set below would hide.
  ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines + 1));
  EXPECT_EQ(lines[0], "kept");
  std::set<std::string> expected, seen(lines.begin() + 1, lines.end());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) expected.insert(std::to_string(t) + ":" + std::to_string(i) + ":" + padding);
  // Compared as sets because the order between threads is not fixed.
  EXPECT_EQ(seen, expected);
  std::filesystem::remove_all(base);
}

TEST(FileHandle, CannotAppendInAMissingFolder) {
  auto base = makeTemporaryDirectory();
  EXPECT_EQ(FileHandle::fileHandleForAppendingAtPath(base + "/missing/file.log"), nullptr);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace platform
