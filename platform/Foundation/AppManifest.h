#pragma once
// What an application says about itself in RESOURCES/app.json: the id and
// name the desktop knows it by, its backend's port, its window icon, and
// whether its page routes by history. Every key is optional; without the
// file the application is the bundled example. Read once at start, before
// anything takes its name from it.
#include <cstdint>
#include <string>

#include "Foundation/Result.h"

namespace platform {

inline constexpr char kAppManifestFile[] = "app.json";

struct AppManifest {
  static constexpr char kDefaultId[] = "org.tavro.Player";

  // Reverse-DNS, as a GApplication id: the session bus name, the window
  // class, the folders of its settings and data.
  std::string id = kDefaultId;
  // What the user reads: window title, sound server, power inhibitor, media player.
  std::string name = "Tavro";
  // Where the backend listens on 127.0.0.1.
  std::uint16_t port = 3213;
  // The window icon: the absolute path of a file inside the resources, or empty.
  std::string icon;
  // A GET of an extensionless path that names no file serves public/index.html.
  bool historyFallback = false;

  bool operator==(const AppManifest&) const = default;
};

// The rules of a GApplication id: at least two dot-separated elements of
// [A-Za-z0-9_-], none empty or starting with a digit, 255 characters at most.
bool isValidApplicationId(const std::string& id);

// Reads the manifest's text. `resources` is the folder the icon must lie in.
// Unknown keys are refused, so a misspelt key fails instead of being dropped.
Result<AppManifest> parseAppManifest(const std::string& text, const std::string& resources);
// RESOURCES/app.json, or the defaults when there is no such file.
Result<AppManifest> readAppManifest(const std::string& resources);

// Set once at start by the host (or by a test), before any thread of the
// host starts; read from any thread afterwards. The defaults until then.
void configureAppManifest(const AppManifest& manifest);
const AppManifest& appManifest();

}  // namespace platform
