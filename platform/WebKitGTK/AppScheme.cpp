#include "WebKitGTK/AppScheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>

namespace platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes once; nothing for a malformed escape.
std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool hasParentSegment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

void finishNotFound(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serveRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& publicFolder = *static_cast<const std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = resolveAppSchemePath(publicFolder, path ? path : "");
  if (!file) return finishNotFound(request);
  // The resolved path has no links left; O_NOFOLLOW keeps a link swapped in
  // since from being followed.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  if (fd < 0) return finishNotFound(request);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return finishNotFound(request);
  }
  const std::string type = mimeTypeForPath(*file);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(info.st_size));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Without the header a fetch() in the page would see no Content-Type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::optional<std::string> resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath) {
  auto decoded = percentDecoded(uriPath.substr(0, uriPath.find_first_of("?#")));
  if (!decoded) return std::nullopt;
  // A NUL would cut the path short at the system call; a backslash is no
  // separator here, but nothing legitimate needs one.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  // The engine already folds dot segments, so one left over was encoded to
  // slip past it.
  if (hasParentSegment(*decoded)) return std::nullopt;

  std::string relative = decoded->substr(std::min(decoded->find_first_not_of('/'), decoded->size()));
  if (relative.empty()) relative = "index.html";

  auto root = realPath(publicFolder);
  if (!root) return std::nullopt;
  auto file = realPath(*root + "/" + relative);
  if (!file) return std::nullopt;
  // The trailing "/" keeps a sibling such as public-old/ from passing as inside.
  const std::string inside = *root == "/" ? "/" : *root + "/";
  if (file->compare(0, inside.size(), inside) != 0) return std::nullopt;

  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

std::string mimeTypeForPath(const std::string& path) {
  static const auto* types = new std::map<std::string, std::string>{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},
  };
  const std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return "application/octet-stream";
  std::string extension = path.substr(dot + 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = types->find(extension);
  return found == types->end() ? "application/octet-stream" : found->second;
}

void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serveRequest, new std::string(publicFolder),
                                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace platform
