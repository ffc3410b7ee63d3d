#include "WebKitGTK/WindowSize.h"

#include <glib.h>

namespace platform {
namespace {
constexpr char kGroup[] = "window";
constexpr int kSmallest = 200;
constexpr int kLargest = 16384;

bool sensible(int extent) { return extent >= kSmallest && extent <= kLargest; }
}  // namespace

std::string windowSizeFile() {
  gchar* path = g_build_filename(g_get_user_config_dir(), "tavro", "window.ini", nullptr);
  std::string file = path;
  g_free(path);
  return file;
}

WindowSize loadWindowSize(const std::string& file, WindowSize fallback) {
  GKeyFile* keys = g_key_file_new();
  WindowSize size = fallback;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* widthError = nullptr;
    GError* heightError = nullptr;
    int width = g_key_file_get_integer(keys, kGroup, "width", &widthError);
    int height = g_key_file_get_integer(keys, kGroup, "height", &heightError);
    if (!widthError && !heightError && sensible(width) && sensible(height)) {
      size.width = width;
      size.height = height;
      size.maximized = g_key_file_get_boolean(keys, kGroup, "maximized", nullptr);
    }
    if (widthError) g_error_free(widthError);
    if (heightError) g_error_free(heightError);
  }
  g_key_file_free(keys);
  return size;
}

void saveWindowSize(const std::string& file, const WindowSize& size) {
  if (!sensible(size.width) || !sensible(size.height)) return;
  gchar* folder = g_path_get_dirname(file.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_integer(keys, kGroup, "width", size.width);
  g_key_file_set_integer(keys, kGroup, "height", size.height);
  g_key_file_set_boolean(keys, kGroup, "maximized", size.maximized);
  g_key_file_save_to_file(keys, file.c_str(), nullptr);
  g_key_file_free(keys);
}

}  // namespace platform
