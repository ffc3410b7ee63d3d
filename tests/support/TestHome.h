#pragma once
// A fresh application for one test process: a temporary home (with
// Documents), given resources, the virtual clock and a captured system log.
#include <string>
#include <vector>

namespace tavro::testing {

// 2026-10-16 13:05:09 UTC, the moment every test starts at.
inline constexpr double kTestStartTime = 1792155909.0;

std::string makeTemporaryDirectory(const std::string& prefix = "tavro-test");
std::string bundledResources();

struct TestHome {
  // resources: a folder to use as the main bundle's resources ("" for none).
  explicit TestHome(const std::string& resources = "", bool virtualClock = true);
  std::string home;
  std::string documents() const { return home + "/Documents"; }
  std::string logPath(const std::string& file) const { return documents() + "/" + file; }
  std::vector<std::string> logLines(const std::string& file) const;
  // The messages of a log file, time stamps removed.
  std::vector<std::string> logMessages(const std::string& file) const;
};

std::vector<std::string> readLines(const std::string& path);
// The messages of a diagnostic log under a home, time stamps removed.
std::vector<std::string> logMessagesIn(const std::string& home, const std::string& file);
// How many lines begin with the prefix.
std::size_t countWithPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// Whether a program is on PATH.
bool onPath(const std::string& program);
void writeFile(const std::string& path, const std::string& contents);
// Messages of the captured system log.
std::vector<std::string> systemLog();

}  // namespace tavro::testing
