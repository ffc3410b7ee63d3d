#include "WebKitGTK/AppScheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <utility>
#include <vector>

#include "DesktopServices/GLibPointers.h"
#include "WebKitGTK/MimeTypes.h"

namespace platform {
namespace {

constexpr char kNotFoundBody[] = "Not found\n";
constexpr char kMovedBody[] = "Moved\n";
constexpr char kPlainText[] = "text/plain; charset=utf-8";

// The page sees a network error, the same whatever was refused.
void finishRefused(WebKitURISchemeRequest* request) {
  GLibPtr<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status, const char* reason,
            const std::string& type, const std::vector<std::pair<const char*, std::string>>& extra = {}) {
  auto response = adoptObject(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Without the header a fetch() in the page would see no Content-Type. The
  // response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finishNotFound(WebKitURISchemeRequest* request) {
  auto stream = adoptObject(g_memory_input_stream_new_from_data(kNotFoundBody, std::strlen(kNotFoundBody), nullptr));
  finish(request, stream.get(), static_cast<gint64>(std::strlen(kNotFoundBody)), 404, "Not Found", kPlainText);
}

// A folder's index named without the slash: served there, its relative URLs
// would resolve against the parent folder. WebKit hands a scheme's redirect
// to the page instead of following it, so the answer also carries a Refresh,
// which a navigation does follow; fetch() and XMLHttpRequest see the 301 and
// its Location.
void finishMovedToSlash(WebKitURISchemeRequest* request, const std::string& path) {
  std::string location = path + "/";
  GLibPtr<GUri> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (uri && g_uri_get_query(uri.get())) location += std::string("?") + g_uri_get_query(uri.get());
  const std::string refresh = "0; url=" + location;
  auto stream = adoptObject(g_memory_input_stream_new_from_data(kMovedBody, std::strlen(kMovedBody), nullptr));
  finish(request, stream.get(), static_cast<gint64>(std::strlen(kMovedBody)), 301, "Moved Permanently", kPlainText,
         {{"Location", location}, {"Refresh", refresh}});
}

struct Served {
  std::string publicFolder;
  bool historyFallback = false;
};

void serveRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& served = *static_cast<const Served*>(data);
  const std::string& publicFolder = served.publicFolder;
  const char* pathText = webkit_uri_scheme_request_get_path(request);
  const std::string path = pathText ? pathText : "";
  auto target = resolveAppSchemePath(publicFolder, path);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (served.historyFallback && (!method || g_strcmp0(method, "GET") == 0))
    target = withHistoryFallback(publicFolder, path, target);
  if (target.outcome == AppSchemeTarget::Outcome::Refused) return finishRefused(request);
  if (target.outcome == AppSchemeTarget::Outcome::NotFound) return finishNotFound(request);
  if (target.folderIndex && !path.empty() && path.back() != '/') return finishMovedToSlash(request, path);
  // The resolved path has no links left; O_NOFOLLOW keeps a link swapped in
  // since from being followed.
  int fd = ::open(target.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  if (fd < 0) return finishRefused(request);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return finishRefused(request);
  }
  auto stream = adoptObject(g_unix_input_stream_new(fd, TRUE));
  finish(request, stream.get(), static_cast<gint64>(info.st_size), 200, "OK", mimeTypeForPath(target.file));
}

}  // namespace

void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder, bool historyFallback) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serveRequest, new Served{publicFolder, historyFallback},
                                         [](gpointer data) { delete static_cast<Served*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace platform
