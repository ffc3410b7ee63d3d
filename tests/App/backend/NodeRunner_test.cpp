/*
 * Runs NodeRunner::start() against temporary resource folders and a fake runtime that records how
 * it was called. A test prepares the folders, environment and manifest first, since start() reads
 * them, then waits for the recorded call and compares its arguments, thread and environment with
 * what was set up. The log file is the second witness: its lines show how far a start got,
 * including starts that end before the runtime is reached. The runtime is called on another
 * thread, so a test waits for the call before it reads the results.
 */
#include "App/backend/NodeRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "App/diagnostics/DiagnosticLog.h"
#include "Foundation/AppManifest.h"
#include "Foundation/Environment.h"
#include "tests/support/FakeNodeRuntime.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using testing::TestHome;

// getcwd() returns a path free of symbolic links, so it can differ from the name a directory was
// entered by.
std::string currentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer);
}

// Linux keeps one directory per live thread under /proc/self/task, so the number of entries is the
// number of threads in this process.
std::size_t threadCount() {
  std::size_t count = 0;
  for (auto task = std::filesystem::directory_iterator("/proc/self/task"); task != std::filesystem::directory_iterator();
       ++task)
    ++count;
  return count;
}

struct Layout {
  std::string name;
  bool underPublic;
  bool topLevel;
  // The list as the log prints it, with the place under public first.
  std::string answers;
  // Relative to the resources folder.
  std::string chosen;  // "" when neither
};

class NodeRunnerLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(NodeRunnerLayout, LooksInBothPlacesAndStartsTheFirstThatHasMainJs) {
  const auto& layout = GetParam();
  std::string resources = testing::makeTemporaryDirectory("tavro-resources");
  if (layout.underPublic) testing::writeFile(resources + "/public/nodejs-project/main.js", "");
  else testing::writeFile(resources + "/public/nodejs-project/README", "a folder without main.js");
  if (layout.topLevel) testing::writeFile(resources + "/nodejs-project/main.js", "");
  TestHome home(resources);
  ::unsetenv("TAVRO_LOG_DIR");

  // Both values are taken before start(): the thread count as a baseline, the directory because
  // the first log line must report it.
  auto threadsBefore = threadCount();
  const std::string startedIn = currentDirectory();
  NodeRunner::start("nodejs-project");
  // These four lines are written whether or not a script is found. For OnlyTopLevel the fourth
  // ends in [false, true].
  std::vector<std::string> expected = {"cwd=" + startedIn, "documents=" + home.documents(),
                                       "resources=" + resources, "main.js 存在=" + layout.answers};
  if (layout.chosen.empty()) {
    expected.push_back("没找到 nodejs-project/main.js，Node 未启动");
    EXPECT_EQ(home.logMessages(kNodeLogFile), expected);
    EXPECT_EQ(getenv("TAVRO_LOG_DIR"), nullptr);
    // The runtime's thread exists once start() returns, when it is started
    // at all (the stand-in runtime never returns): with no new thread, no
    // call can come later.
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_FALSE(testing::waitForFakeRuntimeCall(0));
    return;
  }
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  EXPECT_EQ(threadCount(), threadsBefore + 1);  // the count sees the runtime's thread
  EXPECT_EQ(call->argc, 2);
  EXPECT_EQ(call->arguments, (std::vector<std::string>{"node", resources + "/" + layout.chosen + "/main.js"}));
  // The vector has to look like the one a C main() receives: a null pointer after the last
  // argument, and the strings back to back in memory.
  EXPECT_TRUE(call->vectorNullTerminated);
  EXPECT_TRUE(call->argumentsContiguous);
  EXPECT_EQ(call->threadName, "tavro-node");
  EXPECT_EQ(call->stackSize, 8u * 1024 * 1024);
  EXPECT_EQ(call->logDir, home.documents());
  // This line is already in the file when the runtime is called, so the log can be compared
  // without polling.
  expected.push_back("Node 线程启动");
  EXPECT_EQ(home.logMessages(kNodeLogFile), expected);
}

// When both places have a script, the one under public wins. The four rows cover each combination
// of the two flags.
INSTANTIATE_TEST_SUITE_P(Candidates, NodeRunnerLayout,
                         ::testing::Values(Layout{"Both", true, true, "[true, true]", "public/nodejs-project"},
                                           Layout{"OnlyTopLevel", false, true, "[false, true]", "nodejs-project"},
                                           Layout{"OnlyUnderPublic", true, false, "[true, false]", "public/nodejs-project"},
                                           Layout{"Neither", false, false, "[false, false]", ""}),
                         [](const auto& info) { return info.param.name; });

TEST(NodeRunner, ASecondCallWritesAndStartsNothing) {
  TestHome home(testing::bundledResources());
  // With no result set the fake runtime does not return, so no return line can slip in between the
  // two log readings below.
  testing::setFakeRuntimeResult(std::nullopt);
  NodeRunner::start("nodejs-project");
  // Waiting here lets the first start finish its own lines. Otherwise a late one would look like
  // output of the second call.
  ASSERT_TRUE(testing::waitForFakeRuntimeCall(10));
  auto before = home.logLines(kNodeLogFile);
  NodeRunner::start("nodejs-project");
  EXPECT_EQ(home.logLines(kNodeLogFile), before);
}

TEST(NodeRunner, ReplacesAnExistingLogDirectoryVariable) {
  TestHome home(testing::bundledResources());
  ::setenv("TAVRO_LOG_DIR", "/somewhere/else", 1);
  NodeRunner::start("nodejs-project");
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->logDir, home.documents());
  // The variable is changed in this process's own environment, not just in what the runtime
  // recorded.
  EXPECT_EQ(std::string(getenv("TAVRO_LOG_DIR")), home.documents());
}

TEST(NodeRunner, WithoutResourcesNothingStarts) {
  TestHome home("");
  NodeRunner::start("nodejs-project");
  auto messages = home.logMessages(kNodeLogFile);
  ASSERT_EQ(messages.size(), 3u);
  // This message stands where the resources line would be, and the size of 3 shows that the search
  // for main.js is not reported either.
  EXPECT_EQ(messages[2], "找不到 App 资源目录，Node 未启动");
}

TEST(NodeRunner, WithoutDocumentsTheLogDirectoryIsNotSet) {
  TestHome home(testing::bundledResources());
  // rmdir() succeeds only on an empty directory, so this also confirms that nothing had been
  // written there before the start.
  ASSERT_EQ(::rmdir(home.documents().c_str()), 0);
  ::unsetenv("TAVRO_LOG_DIR");
  NodeRunner::start("nodejs-project");
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->logDir);
  // Without the folder there is no log file to read, so the system log has to show the second
  // start-up line.
  auto log = testing::systemLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "Tavro: documents=nil");
}

// Resources named relative to the working directory still give the runtime
// the entry script's absolute path.
TEST(NodeRunner, RelativeResourcesGiveTheRuntimeAnAbsoluteScriptPath) {
  std::string parent = testing::makeTemporaryDirectory("tavro-cwd");
  testing::writeFile(parent + "/res/public/nodejs-project/main.js", "");
  ASSERT_EQ(::chdir(parent.c_str()), 0);
  // Read back after chdir() instead of reusing parent, because the temporary path may contain a
  // symbolic link that getcwd() resolves.
  const std::string startedIn = currentDirectory();
  TestHome home("res");
  NodeRunner::start("nodejs-project");
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  ASSERT_EQ(call->arguments.size(), 2u);
  EXPECT_EQ(call->arguments[1], startedIn + "/res/public/nodejs-project/main.js");
  // The host's working directory is the backend's too, as the runtime was
  // started from it.
  EXPECT_EQ(call->workingDirectory, startedIn);
}

// The backend is told its port and a data folder of its app's own, private
// to the user.
TEST(NodeRunner, TheBackendIsToldItsPortAndAPrivateDataFolder) {
  std::string resources = testing::makeTemporaryDirectory("tavro-resources");
  testing::writeFile(resources + "/public/nodejs-project/main.js", "");
  TestHome home(resources);
  platform::AppManifest manifest;
  manifest.id = "org.example.Own";
  // Differs both from the preset "1" below and from the 3213 seen when a test configures no
  // manifest, so the expected value can come from nowhere else.
  manifest.port = 40321;
  platform::configureAppManifest(manifest);
  ::setenv("TAVRO_BACKEND_PORT", "1", 1);
  NodeRunner::start("nodejs-project");
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->port, "40321");
  const std::string data = home.home + "/Library/Application Support/org.example.Own";
  EXPECT_EQ(call->dataDir, data);
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
  // exactly 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Without a home there is nowhere to keep data: the backend is told none and
// still starts.
TEST(NodeRunner, WithoutAHomeTheBackendGetsNoDataFolder) {
  std::string resources = testing::makeTemporaryDirectory("tavro-resources");
  testing::writeFile(resources + "/public/nodejs-project/main.js", "");
  TestHome home(resources);
  // Has to follow TestHome, which sets up a home of its own; this call then replaces it with an
  // empty one.
  platform::configureApplication({"", resources});
  ::unsetenv("TAVRO_DATA_DIR");
  NodeRunner::start("nodejs-project");
  auto call = testing::waitForFakeRuntimeCall(10);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->dataDir);
  EXPECT_EQ(call->port, "3213");
  EXPECT_EQ(home.logMessages(kNodeLogFile).size(), 0u);  // no home, no log file
  EXPECT_THAT(testing::systemLog(), ::testing::Contains(::testing::HasSubstr("no data folder for the backend")));
}

TEST(NodeRunner, TheRuntimesReturnIsTheLastLine) {
  TestHome home(testing::bundledResources());
  testing::setFakeRuntimeResult(7);
  NodeRunner::start("nodejs-project");
  ASSERT_TRUE(testing::waitForFakeRuntimeCall(10));
  std::vector<std::string> messages;
  // The return line is written after the call has been recorded, so it may lag behind. The loop
  // allows 200 rounds of 10 ms, about two seconds, for five start-up lines plus this one.
  for (int i = 0; i < 200; ++i) {
    messages = home.logMessages(kNodeLogFile);
    if (messages.size() == 6) break;
    ::usleep(10000);  // waiting for the other thread's line, not timing anything
  }
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages.back(), "node_start 返回 7（正常时应一直阻塞在事件循环）");
}

}  // namespace
}  // namespace tavro
