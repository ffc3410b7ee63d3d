#pragma once
// The web application's own URL scheme: tavro-app://localhost/PATH serves the
// file PATH from the resources' public/ folder, and nothing outside it.
#include <optional>
#include <string>

// The engine's context type, declared as WebKit declares it so that this
// header (and the pure functions below) needs no GTK headers.
typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

inline constexpr char kAppScheme[] = "tavro-app";
inline constexpr char kAppSchemeIndexURL[] = "tavro-app://localhost/index.html";

// Registers the scheme on `context`, serving from `publicFolder`, and marks it
// secure and CORS-enabled so the page is a secure context that may fetch the
// backend on 127.0.0.1. A refused or missing file fails the load.
void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder);

// The real path of the regular file a request path names inside
// `publicFolder`, or nothing when the path is malformed, leaves the folder
// (by "..", encoded or not, or through a symbolic link), names a directory or
// names nothing. The query and fragment are ignored; "/" is index.html.
std::optional<std::string> resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath);

// The content type to serve a file with, from its extension; text types carry
// charset=utf-8, unknown ones are application/octet-stream.
std::string mimeTypeForPath(const std::string& path);

}  // namespace platform
