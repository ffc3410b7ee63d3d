#include "WebKitGTK/DesktopColorScheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// GTK's own value before the portal's first word, which "no preference" gives back.
std::optional<gboolean> gOwnValue;

void apply(GVariant* value) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!gOwnValue) {
    gboolean own = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
    gOwnValue = own;
  }
  auto dark = preferDarkFromPortal(value);
  gboolean wanted = dark ? (*dark ? TRUE : FALSE) : *gOwnValue;
  g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
  GLibPtr<GVariant> value(raw);
  if (g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(value.get());
}

void read(GDBusConnection* bus, const char* method);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  const char* method = static_cast<const char*>(data);
  GLibPtr<GError> error;
  GLibPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
  if (reply) {
    GLibPtr<GVariant> value(g_variant_get_child_value(reply.get(), 0));
    apply(value.get());
    return;
  }
  // A portal older than ReadOne answers Read; no portal running leaves GTK be
  // (the desktop starts its portal; the player does not, just to read one
  // setting).
  if (g_strcmp0(method, "ReadOne") == 0 && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
    read(G_DBUS_CONNECTION(source), "Read");
}

void read(GDBusConnection* bus, const char* method) {
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, onRead,
                         const_cast<char*>(method));
}

void onBus(GObject*, GAsyncResult* result, gpointer) {
  GLibPtr<GError> error;
  GDBusConnection* bus = g_bus_get_finish(result, out(error));
  if (!bus) return;  // no session bus: nothing to follow
  // Kept for the process, as the subscription is.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, nullptr, nullptr);
  // Read when the portal is there: at once if it runs, else once the desktop
  // starts it.
  g_bus_watch_name_on_connection(
      bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, const gchar*, gpointer) { read(connection, "ReadOne"); }, nullptr,
      nullptr, nullptr);
}

}  // namespace

std::optional<bool> preferDarkFromPortal(GVariant* value) {
  GVariant* inner = value;
  GLibPtr<GVariant> unwrapped;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    unwrapped.reset(g_variant_get_variant(inner));
    inner = unwrapped.get();
  }
  if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(inner)) {
    case 1: return true;
    case 2: return false;
    default: return std::nullopt;
  }
}

void followDesktopColorScheme() {
  // Only a bus that is there: GIO would otherwise try to launch one.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const gchar* runtime = g_getenv("XDG_RUNTIME_DIR");
    GLibPtr<gchar> socket(runtime ? g_build_filename(runtime, "bus", nullptr) : nullptr);
    if (!socket || !g_file_test(socket.get(), G_FILE_TEST_EXISTS)) return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, nullptr);
}

}  // namespace platform
