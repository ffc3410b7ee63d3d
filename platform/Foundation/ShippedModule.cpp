/*
 * Finds a module file relative to the running executable and loads it with dlopen, reporting
 * failure as text.
 */
#include "Foundation/ShippedModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "Foundation/Environment.h"

namespace platform {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> shippedModuleCandidates(const std::string& executablePath, const std::string& fileName) {
  auto slash = executablePath.rfind('/');
  // "/opt/bin/app" gives "/opt/bin/" and "/opt/bin/../lib/tavro-host/"; a bare "app" gives "./",
  // and "/app" gives "/".
  std::string folder = slash == std::string::npos ? std::string(".") : executablePath.substr(0, slash);
  if (folder.empty()) folder.push_back('/');
  if (folder.back() != '/') folder.push_back('/');
  return {folder + fileName, folder + "../lib/tavro-host/" + fileName};
}

Result<void*> openShippedModule(const std::string& fileName, int flags) {
  auto self = executablePath();
  if (self.empty()) return Failure{"the executable's own path is unknown"};
  auto candidates = shippedModuleCandidates(self, fileName);
  for (const auto& candidate : candidates) {
    if (!exists(candidate)) continue;
    void* handle = ::dlopen(candidate.c_str(), flags);
    // A candidate that exists but fails to load ends the search, so its own error is reported
    // instead of being hidden by the next candidate.
    if (!handle) {
      const char* why = ::dlerror();
      return Failure{why ? why : candidate + ": cannot be opened"};
    }
    return handle;
  }
  return Failure{fileName + " is neither at " + candidates[0] + " nor at " + candidates[1]};
}

}  // namespace platform
