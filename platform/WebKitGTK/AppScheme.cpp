// TEMPORARY stand-in until the app scheme lands on main; replaced by it.
#include "WebKitGTK/AppScheme.h"

#include <webkit2/webkit2.h>

namespace platform {
namespace {
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* folder = static_cast<const std::string*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GError* error = nullptr;
  gchar* contents = nullptr;
  gsize length = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents((*folder + path).c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".html") ? "text/html" : g_str_has_suffix(path.c_str(), ".js") ? "text/javascript" : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, gssize(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(length), type);
  g_object_unref(stream);
}
}  // namespace

void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder) {
  webkit_web_context_register_uri_scheme(context, "tavro-app", serve, new std::string(publicFolder), nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavro-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavro-app");
}
}  // namespace platform
