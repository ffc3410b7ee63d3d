#include "Device/DesktopModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Foundation/Environment.h"

#ifndef TAVRO_DESKTOP_MODULE_FILE
#define TAVRO_DESKTOP_MODULE_FILE "tavro-desktop.so"
#endif

namespace platform {
namespace {

const DesktopModule* gLoaded = nullptr;

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::vector<std::string> desktopModuleCandidates(const std::string& executablePath, const std::string& fileName) {
  auto slash = executablePath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : executablePath.substr(0, slash);
  if (folder.empty()) folder.push_back('/');
  if (folder.back() != '/') folder.push_back('/');
  return {folder + fileName, folder + "../lib/tavro-host/" + fileName};
}

Result<const DesktopModule*> loadDesktopModule() {
  if (gLoaded) return gLoaded;
  auto self = executablePath();
  if (self.empty()) return Failure{"the executable's own path is unknown"};
  auto candidates = desktopModuleCandidates(self, TAVRO_DESKTOP_MODULE_FILE);
  for (const auto& candidate : candidates) {
    if (!exists(candidate)) continue;
    // Every symbol bound now: a module that does not fit this executable
    // fails here, not halfway through the first window.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return Failure{why ? why : candidate + ": cannot be opened"};
    }
    auto entry = reinterpret_cast<const DesktopModule* (*)()>(::dlsym(handle, kDesktopModuleEntry));
    if (!entry) return Failure{candidate + ": no " + kDesktopModuleEntry};
    gLoaded = entry();
    return gLoaded;
  }
  return Failure{std::string(TAVRO_DESKTOP_MODULE_FILE) + " is neither at " + candidates[0] + " nor at " +
                 candidates[1]};
}

const DesktopModule* loadedDesktopModule() { return gLoaded; }

bool displayMayBeReachable() {
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("GDK_BACKEND") || set("BROADWAY_DISPLAY")) return true;
  // Wayland's client library falls back to this socket name on its own.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  return runtime && *runtime && ::stat((std::string(runtime) + "/wayland-0").c_str(), &info) == 0;
}

}  // namespace platform
