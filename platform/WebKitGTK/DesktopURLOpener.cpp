#include "WebKitGTK/DesktopURLOpener.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {
namespace {

class DesktopURLOpener : public URLOpener {
 public:
  // Launched without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the handler
  // through an intermediate child, so it is not the host's descendant and
  // outlives the host, as a browser opened from a link should. The reasons
  // given never quote the URL: its path or query may be private.
  Result<void> openOutside(const std::string& url) override {
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return Failure{"not a URL"};
    std::string name = scheme;  // interned by GLib, lower case
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(name.c_str()));
    if (!handler) return Failure{"no application is set to open " + name + ": addresses"};
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> context(
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr);
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    if (!g_app_info_launch_uris(handler.get(), &uris, context.get(), nullptr))
      return Failure{std::string(g_app_info_get_name(handler.get())) + " did not start"};
    return {};
  }
};

}  // namespace

std::shared_ptr<URLOpener> makeDesktopURLOpener() { return std::make_shared<DesktopURLOpener>(); }

}  // namespace platform
