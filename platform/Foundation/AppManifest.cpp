/*
 * Turns manifest text into a checked AppManifest and holds the one the process uses.
 * readAppManifest finds the file and hands its text to parseAppManifest, which starts from the
 * defaults, overwrites a field for each key it meets and gives up at the first bad one. Failures
 * travel back as text, and readAppManifest puts the file's path in front of them. Reading stores
 * nothing: appManifest() answers with the defaults until configureAppManifest is called.
 */
#include "Foundation/AppManifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Foundation/FileManager.h"
#include "Foundation/NeverDestroyed.h"

namespace platform {
namespace {
using json = nlohmann::json;

constexpr std::size_t kLongestId = 255;

// Built on the first call, so a reader that comes before configureAppManifest finds the default
// fields.
AppManifest& stored() {
  static NeverDestroyed<AppManifest> manifest;
  return manifest.get();
}

bool isElementCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// The icon is named relative to the resources and must stay inside them
// once every link is followed: the manifest ships with the app, and its
// window shows nothing of the rest of the machine.
Result<std::string> iconInside(const std::string& resources, const std::string& name) {
  const std::string shown = "icon \"" + name + "\"";
  if (name.empty() || name.front() == '/') return Failure{shown + " must be a path relative to the resources"};
  auto root = realPath(resources);
  auto file = realPath(resources + "/" + name);
  if (!root || !file) return Failure{shown + " is not there"};
  // The slash on both sides keeps sibling folders out: with the root /app/res, the file
  // /app/res-old/a.png shares the first eight characters but not the ninth.
  if (file->compare(0, root->size() + 1, *root + "/") != 0) return Failure{shown + " lies outside the resources"};
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Failure{shown + " is not a regular file"};
  return *file;
}

std::string typeName(const json& value) {
  // Asked first, because is_number() is true of whole numbers as well.
  if (value.is_number_integer()) return "a whole number";
  if (value.is_number()) return "a number with a fraction";
  return value.type_name();
}

Failure wrongType(const std::string& key, const char* wanted, const json& value) {
  return Failure{"\"" + key + "\" must be " + wanted + ", not " + typeName(value)};
}
}  // namespace

bool isValidApplicationId(const std::string& id) {
  if (id.empty() || id.size() > kLongestId) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  // `<=` gives a trailing dot its own round: in "a.b." start reaches 4, the size, end is 4 too,
  // and the empty element is refused. In "org.app" start goes from 0 to 4 to 8, past the size of
  // 7, with two elements counted.
  while (start <= id.size()) {
    std::size_t end = id.find('.', start);
    if (end == std::string::npos) end = id.size();
    if (end == start) return false;
    if (id[start] >= '0' && id[start] <= '9') return false;
    for (std::size_t i = start; i < end; ++i)
      if (!isElementCharacter(id[i])) return false;
    ++elements;
    start = end + 1;
  }
  return elements >= 2;
}

Result<AppManifest> parseAppManifest(const std::string& text, const std::string& resources) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    // Without the library's "[json.exception.parse_error.101] " in front.
    std::string why = error.what();
    if (auto bracket = why.find("] "); why.front() == '[' && bracket != std::string::npos) why.erase(0, bracket + 2);
    return Failure{"not JSON: " + why};
  }
  if (!document.is_object()) return Failure{"must be a JSON object, not " + typeName(document)};

  AppManifest manifest;
  // The library keeps an object's keys sorted, so with several bad keys the alphabetically first
  // is reported, not the first in the file.
  for (const auto& [key, value] : document.items()) {
    if (key == "id") {
      if (!value.is_string()) return wrongType(key, "a string", value);
      // get_ref throws on any other type, and this is outside the try above, so the type check has
      // to come first.
      const auto& id = value.get_ref<const std::string&>();
      if (!isValidApplicationId(id))
        return Failure{"\"id\" \"" + id +
                       "\" is no application id: reverse-DNS, two or more elements of letters, digits, _ and -, "
                       "none starting with a digit"};
      manifest.id = id;
    } else if (key == "name") {
      if (!value.is_string()) return wrongType(key, "a string", value);
      const auto& name = value.get_ref<const std::string&>();
      if (name.empty() || name.find_first_of("\n\r") != std::string::npos)
        return Failure{"\"name\" must be one line of text, not empty"};
      manifest.name = name;
    } else if (key == "port") {
      if (!value.is_number_integer()) return wrongType(key, "a whole number", value);
      // A value beyond the signed range turns negative here (18446744073709551615 becomes -1), so
      // the range check still refuses it.
      auto port = value.get<std::int64_t>();
      if (port < 1024 || port > 65535) return Failure{"\"port\" " + std::to_string(port) + " is not in 1024-65535"};
      manifest.port = static_cast<std::uint16_t>(port);
    } else if (key == "icon") {
      if (!value.is_string()) return wrongType(key, "a string", value);
      auto icon = iconInside(resources, value.get<std::string>());
      if (!icon) return Failure{icon.error()};
      manifest.icon = *icon;
    } else if (key == "historyFallback") {
      if (!value.is_boolean()) return wrongType(key, "true or false", value);
      manifest.historyFallback = value.get<bool>();
    } else {
      return Failure{"unknown key \"" + key + "\" (known: id, name, port, icon, historyFallback)"};
    }
  }
  return manifest;
}

Result<AppManifest> readAppManifest(const std::string& resources) {
  const std::string path = resources + "/" + kAppManifestFile;
  struct stat info {};
  // Only a missing file means the defaults. Another error, such as a folder that may not be
  // searched, goes on to readFile, so an unreadable manifest is not taken for an absent one.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return AppManifest{};
  auto text = readFile(path);
  if (!text) return Failure{path + ": cannot be read"};
  auto manifest = parseAppManifest(*text, resources);
  if (!manifest) return Failure{path + ": " + manifest.error()};
  return manifest;
}

// Overwrites, without a lock, the object that appManifest() hands out by reference, so references
// taken earlier show the new values.
void configureAppManifest(const AppManifest& manifest) { stored() = manifest; }

const AppManifest& appManifest() { return stored(); }

}  // namespace platform
