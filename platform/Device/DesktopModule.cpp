#include "Device/DesktopModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Foundation/ShippedModule.h"

#ifndef TAVRO_DESKTOP_MODULE_FILE
#define TAVRO_DESKTOP_MODULE_FILE "tavro-desktop.so"
#endif

namespace platform {
namespace {

const DesktopModule* gLoaded = nullptr;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

Result<const DesktopModule*> loadDesktopModule() {
  if (gLoaded) return gLoaded;
  // Every symbol bound now: a module that does not fit this executable
  // fails here, not halfway through the first window.
  auto handle = openShippedModule(TAVRO_DESKTOP_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Failure{handle.error()};
  auto entry = reinterpret_cast<const DesktopModule* (*)()>(::dlsym(*handle, kDesktopModuleEntry));
  if (!entry) return Failure{std::string(TAVRO_DESKTOP_MODULE_FILE) + ": no " + kDesktopModuleEntry};
  gLoaded = entry();
  return gLoaded;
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
