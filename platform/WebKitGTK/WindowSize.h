#pragma once
// The desktop window's size between runs, kept in the user's configuration
// folder, one file per application ($XDG_CONFIG_HOME/<app id>/window.ini).
#include <string>

namespace platform {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowSize&) const = default;
};

// The file under `configFolder` for the application `appId`. The bundled
// example kept its size in tavro/window.ini before applications had ids of
// their own; while only that file is there, it stays in use.
std::string windowSizeFile(const std::string& configFolder, const std::string& appId);
// The running application's, in the user's configuration folder.
std::string windowSizeFile();
// The stored size, or `fallback` when there is none or it makes no sense.
WindowSize loadWindowSize(const std::string& file, WindowSize fallback);
// Written aside and renamed, so a crash leaves the old or the new file.
void saveWindowSize(const std::string& file, const WindowSize& size);

}  // namespace platform
