#pragma once
// Which file a tavro-app://localhost/PATH request names: shared by the app
// scheme and the web process's media source, so both refuse the same paths.
#include <optional>
#include <string>

namespace platform {

// The real path of the regular file a request path names inside
// `publicFolder`, or nothing when the path is malformed, leaves the folder
// (by "..", encoded or not, or through a symbolic link), names a directory or
// names nothing. The query and fragment are ignored; "/" is index.html.
std::optional<std::string> resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath);

}  // namespace platform
