// Who the host's descendants are, from each process's /proc/PID/stat. A
// process may end between the listing and the read; its file then fails to
// read, and that must leave the host's way out as it is.
#include "ProcessEntry/Descendants.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestHome.h"

namespace platform {
namespace {

TEST(Descendants, TheParentIsReadFromTheStatFileOrIsNone) {
  auto dir = tavro::testing::makeTemporaryDirectory("tavro-stat");
  tavro::testing::writeFile(dir + "/odd-name", "4242 (a) S 9 (b) R 31 4242 4242 0 -1\n");
  tavro::testing::writeFile(dir + "/torn", "4242 (cut-short");
  struct Case {
    const char* what;
    std::string path;
    pid_t parent;
  };
  const Case cases[] = {
      {"this process", "/proc/self/stat", ::getppid()},
      {"a command name holding \") S 9 (\"", dir + "/odd-name", 31},
      {"no such file", dir + "/missing", 0},
      // A folder opens and then fails its read (EISDIR), as the stat file of a
      // process that has just ended does (ESRCH).
      {"a file that fails to read", dir, 0},
      {"a file cut short", dir + "/torn", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parentInStatFile(c.path), c.parent) << c.what;
}

}  // namespace
}  // namespace platform
