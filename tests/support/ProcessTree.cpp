/*
 * Reads processes and threads out of /proc: lists come from the numeric folder names, details from
 * the stat, comm and status files. Processes may end between two reads, so a file that can't be
 * read becomes an empty string, and the callers turn too few fields into no result. A pid is
 * paired with its start time to tell a process from a later one with the same number.
 */
#include "tests/support/ProcessTree.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "Foundation/FileManager.h"

namespace tavro::testing {
namespace {
// What there is to read; empty once the process has gone (a read of its
// files then fails with ESRCH, which a stream buffer read directly throws).
std::string readAll(const std::string& path) { return platform::readFile(path).value_or(""); }

// Gives /proc/12/stat for a process and /proc/12/task/15/comm for its thread 15.
std::string processPath(pid_t pid, std::optional<pid_t> thread, const std::string& file) {
  return "/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(*thread) : "") + "/" + file;
}

// The fields of /proc/PID/stat after the command name (which may hold
// anything, so it is skipped up to the last ')'): field 3 (state) first.
std::vector<std::string> statFields(pid_t pid) {
  std::string stat = readAll(processPath(pid, std::nullopt, "stat"));
  // From "12 (a) b) S 1 12" this leaves "S 1 12", so field N of the file is at index N - 3: the
  // parent (4) at 1, the group (5) at 2.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string nameOf(pid_t pid, std::optional<pid_t> thread) {
  std::string name = readAll(processPath(pid, thread, "comm"));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<pid_t> numericEntries(const std::string& dir) {
  std::vector<pid_t> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      // Passes over "self", "." and the other names that are no ids.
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
  // A zombie keeps its entry until it is reaped, so the state is checked too. The comparison turns
  // down a reused pid, whose start time differs.
  return fields.size() >= 20 && fields[0] != "Z" && fields[0] != "X" && identify(process.pid) == process;
}

std::string commandName(pid_t pid) { return nameOf(pid, std::nullopt); }

std::vector<pid_t> allProcesses() { return numericEntries("/proc"); }

std::optional<pid_t> processGroupOf(pid_t pid) {
  auto fields = statFields(pid);
  if (fields.size() < 3) return std::nullopt;
  return static_cast<pid_t>(std::atol(fields[2].c_str()));
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  // The parents are read once, in one pass. A process whose parent has ended is listed under its
  // new parent and is not found here.
  std::multimap<pid_t, pid_t> children;
  for (pid_t p : allProcesses()) {
    auto fields = statFields(p);
    if (fields.size() >= 2) children.emplace(static_cast<pid_t>(std::atol(fields[1].c_str())), p);
  }
  std::vector<pid_t> out, pending = {pid};
  // By index, because the list grows while it is walked. If 10 started 11 and 12, and 11 started
  // 13, the result is 11 and 12, then 13, without 10 itself.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto [first, last] = children.equal_range(pending[i]);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return out;
}

std::vector<pid_t> threadsOf(pid_t pid) { return numericEntries("/proc/" + std::to_string(pid) + "/task"); }

std::optional<SignalMasks> signalMasks(pid_t pid, std::optional<pid_t> thread) {
  std::istringstream status(readAll(processPath(pid, thread, "status")));
  SignalMasks masks;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    // The masks are hexadecimal with bit N - 1 for signal N: SIGTERM (15) is 4000. Each label is 7
    // characters long, which is where the number is read from.
    for (auto [name, field] : {std::pair{"SigBlk:", &masks.blocked}, {"SigIgn:", &masks.ignored}, {"SigCgt:", &masks.caught}})
      if (line.rfind(name, 0) == 0) {
        *field = std::strtoull(line.c_str() + 7, nullptr, 16);
        ++found;
      }
  }
  // A process that has gone gives no lines, hence no masks rather than empty ones.
  if (found != 3) return std::nullopt;
  return masks;
}

std::string describeSignalMasks(const std::vector<pid_t>& processes) {
  std::string out;
  for (pid_t pid : processes)
    for (pid_t thread : threadsOf(pid)) {
      auto masks = signalMasks(pid, thread);
      // The thread ended after it was listed; it is left out.
      if (!masks) continue;
      char line[160];
      std::snprintf(line, sizeof line, "%d/%d %-16s SigBlk %016llx SigIgn %016llx\n", pid, thread,
                    nameOf(pid, thread).c_str(),
                    static_cast<unsigned long long>(masks->blocked), static_cast<unsigned long long>(masks->ignored));
      out += line;
    }
  return out;
}

}  // namespace tavro::testing
