/*
 * Starts a backend whose script sets exit code 1, then checks through the log and a file the
 * script leaves behind that it ran on the named thread and that its return was logged last.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "App/backend/NodeRunner.h"
#include "App/diagnostics/DiagnosticLog.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using testing::TestHome;

// Polls for up to 1000 rounds of 10 ms, about ten seconds. On timeout it returns the shorter list
// it last read, so the caller has to check the size before indexing.
std::vector<std::string> waitForLines(const TestHome& home, const std::string& file, std::size_t count) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000 && lines.size() < count; ++i) {
    lines = home.logMessages(file);
    if (lines.size() < count) ::usleep(10000);  // the runtime's thread writes these
  }
  return lines;
}

TEST(NodeRunnerRuntime, AScriptEndingWithCodeOneEndsTheLogWithItsReturn) {
  std::string resources = testing::makeTemporaryDirectory("tavro-resources");
  testing::writeFile(resources + "/nodejs-project/main.js",
                     "const fs = require('fs');\n"
                     "fs.writeFileSync(process.env.TAVRO_LOG_DIR + '/seen.txt',\n"
                     "  fs.readFileSync('/proc/thread-self/comm', 'utf8').trim() + ' ' + process.argv[0]);\n"
                     "process.exitCode = 1;\n");
  TestHome home(resources, false);
  NodeRunner::start("nodejs-project");
  auto lines = waitForLines(home, kNodeLogFile, 6);
  ASSERT_EQ(lines.size(), 6u);
  // Indexes 0 to 3 hold the start-up lines written before the thread exists.
  EXPECT_EQ(lines[4], "Node 线程启动");
  EXPECT_EQ(lines[5], "node_start 返回 1（正常时应一直阻塞在事件循环）");
  auto seen = testing::readLines(home.documents() + "/seen.txt");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].substr(0, seen[0].find(' ')), "tavro-node");
}

}  // namespace
}  // namespace tavro
