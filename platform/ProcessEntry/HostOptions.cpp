#include "ProcessEntry/HostOptions.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "Foundation/AppManifest.h"
#include "Foundation/Environment.h"
#include "Foundation/Owned.h"

namespace platform {
namespace {
std::string executableDirectory() {
  std::string path = executablePath();
  return path.empty() ? "." : path.substr(0, path.rfind('/'));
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

// Each option's callback gets the options being read as the group's data.
HostOptions& read(gpointer data) { return *static_cast<HostOptions*>(data); }

// A value option that stores its text as given.
template <std::string HostOptions::*Field>
gboolean takeText(const gchar*, const gchar* value, gpointer data, GError**) {
  read(data).*Field = value;
  return TRUE;
}
// A flag that turns its setting on.
template <bool HostOptions::*Field>
gboolean takeFlag(const gchar*, const gchar*, gpointer data, GError**) {
  read(data).*Field = true;
  return TRUE;
}
// --gui and --headless: the last of them wins.
template <DisplayMode Mode>
gboolean takeDisplay(const gchar*, const gchar*, gpointer data, GError**) {
  read(data).display = Mode;
  return TRUE;
}
gboolean takeLifecycle(const gchar*, const gchar* value, gpointer data, GError** error) {
  std::string mode = value;
  if (mode == "scene") read(data).lifecycle = LifecycleDelivery::Scene;
  else if (mode == "application") read(data).lifecycle = LifecycleDelivery::Application;
  else if (mode == "both") read(data).lifecycle = LifecycleDelivery::Both;
  else {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "unknown lifecycle mode %s", value);
    return FALSE;
  }
  return TRUE;
}
// An operand is a file to open: a path (taken from the working directory)
// or a file:// URI; a URI of any other scheme is refused. Only an existing
// regular file is kept.
gboolean takeFile(const gchar*, const gchar* value, gpointer data, GError** error) {
  std::string path = value;
  if (::access(value, F_OK) != 0) {
    if (std::unique_ptr<char, FreedBy<g_free>> scheme(g_uri_parse_scheme(value)); scheme) {
      std::unique_ptr<char, FreedBy<g_free>> local(g_filename_from_uri(value, nullptr, nullptr));
      if (!local) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_FAILED,
                    "%s: only files and file:// URIs can be opened", value);
        return FALSE;
      }
      path = local.get();
    }
  }
  path = absolute(path);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) read(data).files.push_back(path);
  else read(data).skipped.push_back(value);
  return TRUE;
}

constexpr int kFlag = G_OPTION_FLAG_NO_ARG;

// The options, once: the parser reads them and the usage is written from them.
const GOptionEntry kEntries[] = {
    {"resources", 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeText<&HostOptions::resources>),
     "the application's resources (default: the bundled example)", "DIR"},
    {"home", 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeText<&HostOptions::home>),
     "the application's home: Documents, Library (default: $XDG_DATA_HOME/<app id>)", "DIR"},
    {"console", 0, kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeFlag<&HostOptions::console>),
     "read device commands from standard input", nullptr},
    {"lifecycle", 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeLifecycle),
     "which lifecycle events the application receives: scene, application or both (default: both)", "MODE"},
    {"gui", 0, kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeDisplay<DisplayMode::GUI>),
     "real windows and web engine (default when a display is available)", nullptr},
    {"headless", 0, kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeDisplay<DisplayMode::Headless>),
     "no windows: the modelled web engine (default without a display)", nullptr},
    {"devtools", 0, kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeFlag<&HostOptions::devtools>),
     "on the desktop: the web inspector, and the page's console on standard error", nullptr},
    {"help", 'h', kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeFlag<&HostOptions::help>), "print this text", nullptr},
    {"version", 0, kFlag, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeFlag<&HostOptions::version>), "print the host's version",
     nullptr},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(takeFile), nullptr, nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

bool isOption(const GOptionEntry& entry) { return entry.long_name && *entry.long_name; }

std::string spelled(const GOptionEntry& entry) {
  std::string text = "--" + std::string(entry.long_name);
  return entry.arg_description ? text + " " + entry.arg_description : text;
}

// GLib drops the value of a flag written --flag=value without a word; the
// host refuses it, so that --console=no does not turn the console on.
Result<void> flagsTakeNoValue(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
    const auto& a = arguments[i];
    if (a.rfind("--", 0) != 0) continue;
    auto equals = a.find('=');
    auto name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const auto& entry : kEntries) {
      if (!isOption(entry) || name != entry.long_name) continue;
      bool flag = entry.flags & G_OPTION_FLAG_NO_ARG;
      if (flag && equals != std::string::npos) return Failure{"--" + name + " takes no value"};
      if (!flag && equals == std::string::npos) ++i;  // the next argument is its value
    }
  }
  return {};
}
}  // namespace

std::string defaultHome(const std::string& appId) {
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) data = std::string(home) + "/.local/share";
  else data = "./.local/share";
  const std::string earlier = data + "/tavro";
  struct stat info {};
  if (appId == AppManifest::kDefaultId && ::stat(earlier.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return absolute(earlier);
  return absolute(data + "/" + appId);
}

std::string hostUsage() {
  const std::string lead = "usage: tavro-host ";
  std::string usage = lead;
  std::size_t lineStart = 0;
  for (const auto& entry : kEntries) {
    if (!isOption(entry)) continue;
    // Appended piece by piece: GCC 12's -Wrestrict misreads "[" + text at -O2.
    std::string item = "[";
    item += spelled(entry);
    item += "]";
    if (usage.size() - lineStart + item.size() > 100) {
      usage.back() = '\n';
      lineStart = usage.size();
      usage += std::string(lead.size(), ' ');
    }
    usage += item + " ";
  }
  usage += "[FILE|URI...]\n";
  std::size_t width = 0;
  for (const auto& entry : kEntries)
    if (isOption(entry)) width = std::max(width, spelled(entry).size() + (entry.short_name ? 4 : 0));
  for (const auto& entry : kEntries) {
    if (!isOption(entry)) continue;
    std::string left = (entry.short_name ? std::string("-") + entry.short_name + ", " : "") + spelled(entry);
    usage += "  " + left + std::string(width + 3 - left.size(), ' ') + entry.description + "\n";
  }
  usage += "  FILE|URI" + std::string(width + 3 - 8, ' ') + "audio files to open (paths or file:// URIs), handed to the page\n";
  usage += "A value follows its option as --option VALUE or --option=VALUE; -- ends the options.\n";
  return usage;
}

Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  char resolved[PATH_MAX];
  std::string bundled = executableDirectory() + "/../Resources";
  // An installed host finds the example under its prefix's data folder.
  if (::access(bundled.c_str(), F_OK) != 0) bundled = executableDirectory() + "/../share/tavro-host/Resources";
  options.resources = ::realpath(bundled.c_str(), resolved) ? std::string(resolved) : bundled;

  if (auto flags = flagsTakeNoValue(arguments); !flags) return Failure{flags.error()};
  std::unique_ptr<GOptionContext, FreedBy<g_option_context_free>> context(g_option_context_new(nullptr));
  // The host's own --help: its text and its exit are the host's.
  g_option_context_set_help_enabled(context.get(), FALSE);
  GOptionGroup* group = g_option_group_new("tavro-host", "", "", &options, nullptr);
  g_option_group_add_entries(group, kEntries);
  g_option_context_set_main_group(context.get(), group);

  // GLib removes what it has read from the array and frees it.
  std::unique_ptr<gchar*, FreedBy<g_strfreev>> argv(g_new0(gchar*, arguments.size() + 2));
  argv.get()[0] = g_strdup("tavro-host");
  for (std::size_t i = 0; i < arguments.size(); ++i) argv.get()[i + 1] = g_strdup(arguments[i].c_str());
  std::unique_ptr<GError, FreedBy<g_error_free>> failure;
  if (!g_option_context_parse_strv(context.get(), inOut(argv), out(failure)))
    return Failure{failure ? failure->message : "the command line cannot be read"};
  options.resources = absolute(options.resources);
  options.home = absolute(options.home);
  return options;
}

}  // namespace platform
