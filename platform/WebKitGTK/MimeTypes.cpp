#include "WebKitGTK/MimeTypes.h"

#include <gio/gio.h>

#include <cctype>

#include "DesktopServices/GLibPointers.h"

namespace platform {
namespace {

std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return {};
  std::string extension = path.substr(dot + 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Two names the web platform insists on: streaming WebAssembly compilation
// accepts application/wasm only (older MIME databases do not know the
// extension), and the web's name for JavaScript is text/javascript (newer
// databases say so too).
std::string webName(const std::string& type, const std::string& path) {
  if (type == "application/javascript" || type == "application/x-javascript") return "text/javascript";
  if (type == "application/octet-stream" && lowerExtension(path) == "wasm") return "application/wasm";
  return type;
}

}  // namespace

std::string mimeTypeForPath(const std::string& path) {
  gboolean uncertain = FALSE;
  GLibPtr<gchar> contentType(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  GLibPtr<gchar> mime(contentType ? g_content_type_get_mime_type(contentType.get()) : nullptr);
  std::string type = webName(mime ? mime.get() : "application/octet-stream", path);
  const bool text = contentType && g_content_type_is_a(contentType.get(), "text/plain");
  return text ? type + "; charset=utf-8" : type;
}

}  // namespace platform
