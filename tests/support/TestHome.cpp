/*
 * Sets up an application in a temporary home for one test and supplies the file, log and PATH
 * helpers that tests share. Constructing TestHome changes state of the whole process (clock, log
 * capture, application settings, main run loop), while its log methods only build paths and pass
 * them to the free functions below.
 */
#include "tests/support/TestHome.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Foundation/Date.h"
#include "Foundation/Environment.h"
#include "Foundation/FileManager.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"

namespace tavro::testing {

std::string makeTemporaryDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so the pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string bundledResources() { return std::string(TAVRO_SOURCE_DIR) + "/Resources"; }

TestHome::TestHome(const std::string& resources, bool virtualClock) : home(makeTemporaryDirectory()) {
  if (virtualClock) platform::Clock::useVirtualClock(kTestStartTime);
  platform::SystemLog::startCaptureForTesting();
  platform::configureApplication({home, resources});
  platform::RunLoop::main().adoptCurrentThread();
}

std::vector<std::string> TestHome::logLines(const std::string& file) const { return readLines(logPath(file)); }

std::vector<std::string> TestHome::logMessages(const std::string& file) const { return logMessagesIn(home, file); }

std::vector<std::string> logMessagesIn(const std::string& home, const std::string& file) {
  std::vector<std::string> out;
  for (const auto& line : readLines(home + "/Documents/" + file)) {
    // "[13:05:09] ready" becomes "ready"; a line without an opening bracket or without "] " is
    // kept whole.
    auto close = line.find("] ");
    out.push_back(!line.empty() && line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
  }
  return out;
}

std::size_t countWithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  // Searching backwards from position 0 can match only at the start of the line.
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

bool onPath(const std::string& program) {
  // An unset PATH counts as empty, so nothing is found.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that cannot be opened gives no lines, just as an empty one does.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& contents) {
  // Makes the parent folders from the top down: for /a/b/c.txt first /a, then /a/b. Starting at 1
  // skips the root, and mkdir's failure on a folder that exists is ignored.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  // Replaces earlier contents; the unnamed stream closes at the end of the statement, so the text
  // is flushed before this returns.
  std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> systemLog() { return platform::SystemLog::capturedForTesting(); }

}  // namespace tavro::testing
