#include "tests/support/ProcessTree.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tavro::testing {
namespace {
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields of /proc/PID/stat after the command name (which may hold
// anything, so it is skipped up to the last ')'): field 3 (state) first.
std::vector<std::string> statFields(pid_t pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> numericEntries(const std::string& dir) {
  std::vector<pid_t> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        out.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    ::closedir(d);
  }
  return out;
}
}  // namespace

std::optional<ProcessIdentity> identify(pid_t pid) {
  auto fields = statFields(pid);
  if (fields.size() < 20) return std::nullopt;
  return ProcessIdentity{pid, std::strtoull(fields[19].c_str(), nullptr, 10)};  // field 22: start time
}

bool isAlive(const ProcessIdentity& process) {
  auto fields = statFields(process.pid);
  return fields.size() >= 20 && fields[0] != "Z" && fields[0] != "X" && identify(process.pid) == process;
}

std::string commandName(pid_t pid) {
  std::string name = readAll("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (pid_t p : numericEntries("/proc")) {
    auto fields = statFields(p);
    if (fields.size() >= 2) children.emplace(static_cast<pid_t>(std::atol(fields[1].c_str())), p);
  }
  std::vector<pid_t> out, pending = {pid};
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto [first, last] = children.equal_range(pending[i]);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return out;
}

std::optional<std::uint64_t> blockedSignals(pid_t pid, std::optional<pid_t> thread) {
  std::string path = "/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(*thread) : "") + "/status";
  std::istringstream status(readAll(path));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  return std::nullopt;
}

std::vector<pid_t> threadsOf(pid_t pid) { return numericEntries("/proc/" + std::to_string(pid) + "/task"); }

}  // namespace tavro::testing
