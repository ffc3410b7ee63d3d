#pragma once
// Which file a tavro-app://localhost/PATH request names: shared by the app
// scheme and the web process's media source, so both refuse the same paths.
#include <string>

namespace platform {

// What a request path names inside the public folder.
struct AppSchemeTarget {
  enum class Outcome {
    // A regular file inside the folder: `file` is its real path.
    Found,
    // Nothing there inside the folder, or a folder without index.html.
    NotFound,
    // A malformed path, one that leaves the folder (by "..", encoded or not,
    // or through a symbolic link), or something that is not a regular file.
    // Decided without looking outside the folder, so that no outcome tells
    // what lies there.
    Refused,
  };
  Outcome outcome = Outcome::Refused;
  std::string file;
  // Found for a folder: `file` is the folder's index.html.
  bool folderIndex = false;

  bool operator==(const AppSchemeTarget&) const = default;
};

// The query and fragment are ignored; "/" names the folder itself.
AppSchemeTarget resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath);

// For a page that routes by history: what was not found is the folder's
// index.html when the path's last segment has no extension (a route such as
// /albums/12), so that reloading a route shows the page; a missing file
// with an extension stays not found, and a refusal stays a refusal.
AppSchemeTarget withHistoryFallback(const std::string& publicFolder, const std::string& uriPath,
                                    AppSchemeTarget target);

}  // namespace platform
