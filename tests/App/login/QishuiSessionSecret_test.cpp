/*
 * Plants a random session value in the device's cookies, lets the open login overlay hand it to
 * the main page, and then looks for that value everywhere it could have been left behind. The
 * script evaluated in the page proves the hand-off; the files under the test home, the copied
 * system log and the captured output streams are then searched. Evidence is gathered while the rig
 * lives, and the checks run after it is destroyed, so output from its teardown is covered too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/App/login/LoginTestRig.h"

namespace tavro::testing {
namespace {
using namespace platform;

// A value no run could meet by chance.
std::string freshSessionValue() {
  std::random_device device;
  std::ostringstream out;
  out << "tvq";
  for (int i = 0; i < 4; ++i) out << std::hex << device();
  return out.str();
}

// Reads each regular file whole and in binary mode, so the value is found between non-text bytes
// as well. Paths come back relative to root, which keeps the failure message short.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (contents.find(needle) != std::string::npos)
      found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  return found;
}

// The session goes to the page and nowhere else: not to a file the host
// writes, not to the system log, not to standard output or error.
TEST(QishuiSessionSecret, AHandOffLeavesTheSessionNowhereButInThePage) {
  const std::string session = freshSessionValue();
  // The guard value begins with the session value, so one search for the session finds either
  // cookie.
  const std::string guard = session + "-guard";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::optional<std::string> home;
  bool handedOver = false;
  std::vector<std::string> logLines;
  {
    auto rig = std::make_unique<LoginRig>();
    home = rig->home.home;
    auto scene = rig->connectWindowScene();
    auto page = rig->makeMainPage(scene);
    if (rig->openOverlay()) {
      Device::shared().addCookie({"sessionid", session, ".qishui.com"});
      Device::shared().addCookie({"sid_guard", guard, ".qishui.com"});
      rig->loop().advance(1.0);
      auto scripts = evaluatedScripts(page.webView);
      handedOver = scripts.size() == 1 && scripts.front().find(session) != std::string::npos &&
                   scripts.front().find(guard) != std::string::npos;
    }
    // Runs the work still queued, so that a late write or log line happens before the log is
    // copied.
    rig->loop().drain();
    logLines = systemLog();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Without a hand-off the searches below would find nothing and pass without proving anything.
  ASSERT_TRUE(handedOver) << "the page did not receive the session";
  ASSERT_TRUE(home.has_value());
  auto files = filesHolding(*home, session);
  EXPECT_TRUE(files.empty()) << "the session was written to " << ::testing::PrintToString(files);
  bool inSystemLog = false;
  for (const auto& line : logLines) inSystemLog = inSystemLog || line.find(session) != std::string::npos;
  EXPECT_FALSE(inSystemLog) << "the session reached the system log";
  EXPECT_FALSE(out.find(session) != std::string::npos) << "the session reached standard output";
  EXPECT_FALSE(err.find(session) != std::string::npos) << "the session reached standard error";
}

}  // namespace
}  // namespace tavro::testing
