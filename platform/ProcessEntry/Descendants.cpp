#include "ProcessEntry/Descendants.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {
// The parent of a process from /proc/PID/stat: the field after the state,
// which follows the last ')' (the command name may hold anything).
pid_t parentOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

std::multimap<pid_t, pid_t> childrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (auto* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid_t parent = parentOf(name); parent > 0) children.emplace(parent, static_cast<pid_t>(std::atol(name.c_str())));
  }
  ::closedir(proc);
  return children;
}
}  // namespace

void terminateDescendants() {
  auto children = childrenByParent();
  std::vector<pid_t> pending = {::getpid()};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      ::kill(it->second, SIGTERM);
      pending.push_back(it->second);
    }
  }
}

}  // namespace platform
