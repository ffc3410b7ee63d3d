#include "WebKitGTK/DesktopURLOpener.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace platform {
namespace {

class DesktopURLOpener : public URLOpener {
 public:
  // Launched without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the handler
  // through an intermediate child, so it is not the host's descendant and
  // outlives the host, as a browser opened from a link should. The reasons
  // given never quote the URL: its path or query may be private.
  std::optional<std::string> openOutside(const std::string& url) override {
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return std::string("not a URL");
    std::string name = scheme;  // interned by GLib, lower case
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(name.c_str());
    if (!handler) return "no application is set to open " + name + ": addresses";
    GdkDisplay* display = gdk_display_get_default();
    GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    bool launched = g_app_info_launch_uris(handler, &uris, context, &error);
    std::optional<std::string> failure;
    if (!launched) failure = std::string(g_app_info_get_name(handler)) + " did not start";
    if (error) g_error_free(error);
    if (context) g_object_unref(context);
    g_object_unref(handler);
    return failure;
  }
};

}  // namespace

std::shared_ptr<URLOpener> makeDesktopURLOpener() { return std::make_shared<DesktopURLOpener>(); }

}  // namespace platform
