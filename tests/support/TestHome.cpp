#include "tests/support/TestHome.h"

#include <stdlib.h>
#include <sys/stat.h>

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
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string bundledResources() { return std::string(TAVRO_SOURCE_DIR) + "/Resources"; }

TestHome::TestHome(const std::string& resources, bool virtualClock) : home(makeTemporaryDirectory()) {
  if (virtualClock) platform::Clock::useVirtualClock(kTestStartTime);
  platform::SystemLog::startCapture();
  platform::configureApplication({home, resources});
  platform::RunLoop::main().adoptCurrentThread();
}

std::vector<std::string> TestHome::logLines(const std::string& file) const { return readLines(logPath(file)); }

std::vector<std::string> TestHome::logMessages(const std::string& file) const {
  std::vector<std::string> out;
  for (const auto& line : logLines(file)) {
    auto close = line.find("] ");
    out.push_back(line.size() > 0 && line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
  }
  return out;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& contents) {
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> systemLog() { return platform::SystemLog::captured(); }

}  // namespace tavro::testing
