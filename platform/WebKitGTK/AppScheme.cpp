#include "WebKitGTK/AppScheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "WebKitGTK/MimeTypes.h"

namespace platform {
namespace {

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

void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serveRequest, new std::string(publicFolder),
                                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace platform
