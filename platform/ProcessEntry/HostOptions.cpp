#include "ProcessEntry/HostOptions.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "Foundation/Environment.h"

namespace platform {
namespace {
std::string executableDirectory() {
  std::string path = executablePath();
  return path.empty() ? "." : path.substr(0, path.rfind('/'));
}

std::string defaultHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/tavro";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/tavro";
}
// A relative folder is taken from the working directory at start-up, once:
// the backend's entry script and TAVRO_LOG_DIR must not depend on where the
// runtime or its script later move to.
std::string absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return path;
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  return std::string(buffer) + (relative.empty() || relative == "." ? "" : "/" + relative);
}
}  // namespace

std::string hostUsage() {
  return "usage: tavro-host [--resources DIR] [--home DIR] [--console] [--lifecycle scene|application|both]\n"
         "                  [--gui | --headless] [--devtools] [--help] [--version]\n"
         "  --resources DIR   the application's resources (default: the bundled example)\n"
         "  --home DIR        the application's home: Documents, Library (default: $XDG_DATA_HOME/tavro)\n"
         "  --console         read device commands from standard input\n"
         "  --lifecycle MODE  which lifecycle events the application receives (default: both)\n"
         "  --gui             real windows and web engine (default when a display is available)\n"
         "  --headless        no windows: the modelled web engine (default without a display)\n"
         "  --devtools        on the desktop: the web inspector, and the page's console on standard error\n";
}

std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& arguments, std::string& error) {
  HostOptions options;
  char resolved[PATH_MAX];
  std::string bundled = executableDirectory() + "/../Resources";
  // An installed host finds the example under its prefix's data folder.
  if (::access(bundled.c_str(), F_OK) != 0) bundled = executableDirectory() + "/../share/tavro-host/Resources";
  options.resources = ::realpath(bundled.c_str(), resolved) ? std::string(resolved) : bundled;
  options.home = defaultHome();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& a = arguments[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= arguments.size()) {
        error = "missing value for " + a;
        return false;
      }
      out = arguments[++i];
      return true;
    };
    if (a == "--resources") {
      if (!value(options.resources)) return std::nullopt;
    } else if (a == "--home") {
      if (!value(options.home)) return std::nullopt;
    } else if (a == "--console") {
      options.console = true;
    } else if (a == "--lifecycle") {
      std::string mode;
      if (!value(mode)) return std::nullopt;
      if (mode == "scene") options.lifecycle = LifecycleDelivery::Scene;
      else if (mode == "application") options.lifecycle = LifecycleDelivery::Application;
      else if (mode == "both") options.lifecycle = LifecycleDelivery::Both;
      else {
        error = "unknown lifecycle mode " + mode;
        return std::nullopt;
      }
    } else if (a == "--gui") {
      options.display = DisplayMode::GUI;
    } else if (a == "--headless") {
      options.display = DisplayMode::Headless;
    } else if (a == "--devtools") {
      options.devtools = true;
    } else if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  options.resources = absolute(options.resources);
  options.home = absolute(options.home);
  return options;
}

}  // namespace platform
