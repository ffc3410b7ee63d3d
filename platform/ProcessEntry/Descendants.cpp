#include "ProcessEntry/Descendants.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Foundation/FileManager.h"

namespace platform {
namespace {
std::multimap<pid_t, pid_t> childrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (auto* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid_t parent = parentInStatFile("/proc/" + name + "/stat"); parent > 0)
      children.emplace(parent, static_cast<pid_t>(std::atol(name.c_str())));
  }
  ::closedir(proc);
  return children;
}
}  // namespace

// The field after the state, which follows the last ')' (the command name may
// hold anything). readFile stops at a failed read (as one fails once the
// process has gone); a stream buffer read directly would throw there, which
// on the way out would end the host by std::terminate.
pid_t parentInStatFile(const std::string& path) {
  auto stat = readFile(path);
  if (!stat) return 0;
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 >= stat->size()) return 0;
  return static_cast<pid_t>(std::atol(stat->c_str() + close + 4));
}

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
