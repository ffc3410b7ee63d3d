#include "ProcessEntry/Descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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
// hold anything). Read with plain calls: a stream's buffer throws when the
// read fails (as it does once the process has gone), which here, on the way
// out, would end the host by std::terminate.
pid_t parentInStatFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string stat;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) stat.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return 0;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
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
