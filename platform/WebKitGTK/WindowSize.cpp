/*
 * Keeps the desktop window's width, height and maximized flag in a small key file. The path is
 * worked out first, and loading and saving then take it as an argument. One range check serves
 * both directions, so a size outside it is neither restored nor written.
 */
#include "WebKitGTK/WindowSize.h"

#include <glib.h>

#include "DesktopServices/GLibPointers.h"
#include "WebKitGTK/AppIdentity.h"

namespace platform {
namespace {
constexpr char kGroup[] = "window";
constexpr int kSmallest = 200;
constexpr int kLargest = 16384;

// Both ends count as valid: 200 and 16384 pass, 199 and 16385 do not.
bool sensible(int extent) { return extent >= kSmallest && extent <= kLargest; }
}  // namespace

std::string windowSizeFile(const std::string& configFolder, const std::string& appId) {
  GLibPtr<gchar> path(g_build_filename(configFolder.c_str(), appId.c_str(), "window.ini", nullptr));
  // Only the default id can fall back to the older path, and only until a file exists at the new
  // one. With neither on disk the new path is returned, so a first save creates it there.
  if (appId != AppManifest::kDefaultId || g_file_test(path.get(), G_FILE_TEST_EXISTS)) return path.get();
  GLibPtr<gchar> earlier(g_build_filename(configFolder.c_str(), "tavro", "window.ini", nullptr));
  return g_file_test(earlier.get(), G_FILE_TEST_EXISTS) ? earlier.get() : path.get();
}

std::string windowSizeFile() { return windowSizeFile(g_get_user_config_dir(), applicationId()); }

WindowSize loadWindowSize(const std::string& file, WindowSize fallback) {
  GLibPtr<GKeyFile> keys(g_key_file_new());
  WindowSize size = fallback;
  if (g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GLibPtr<GError> widthError;
    GLibPtr<GError> heightError;
    int width = g_key_file_get_integer(keys.get(), kGroup, "width", out(widthError));
    int height = g_key_file_get_integer(keys.get(), kGroup, "height", out(heightError));
    // Both numbers must parse and be in range, or neither is used: 1200 by 100 gives the whole
    // fallback.
    if (!widthError && !heightError && sensible(width) && sensible(height)) {
      size.width = width;
      size.height = height;
      // A missing or unreadable flag reads as false, not as the fallback's value.
      size.maximized = g_key_file_get_boolean(keys.get(), kGroup, "maximized", nullptr);
    }
  }
  return size;
}

void saveWindowSize(const std::string& file, const WindowSize& size) {
  // Returning before anything is touched leaves the last good file in place.
  if (!sensible(size.width) || !sensible(size.height)) return;
  g_mkdir_with_parents(GLibPtr<gchar>(g_path_get_dirname(file.c_str())).get(), 0700);
  GLibPtr<GKeyFile> keys(g_key_file_new());
  g_key_file_set_integer(keys.get(), kGroup, "width", size.width);
  g_key_file_set_integer(keys.get(), kGroup, "height", size.height);
  g_key_file_set_boolean(keys.get(), kGroup, "maximized", size.maximized);
  g_key_file_save_to_file(keys.get(), file.c_str(), nullptr);
}

}  // namespace platform
