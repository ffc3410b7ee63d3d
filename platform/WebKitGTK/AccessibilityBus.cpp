#include "WebKitGTK/AccessibilityBus.h"

#include <gio/gio.h>

namespace platform {
namespace {

// Whether an accessibility bus runs on the session bus (as a desktop session
// starts one where assistive technology is on). Asking whether the name has
// an owner starts nothing.
bool accessibilityBusRunning() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  gboolean owned = FALSE;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.a11y.Bus"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace

void leaveAccessibilityOffWhereNobodyListens() {
  if (g_getenv("NO_AT_BRIDGE") || g_getenv("AT_SPI_BUS_ADDRESS") || accessibilityBusRunning()) return;
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  g_setenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null/no-accessibility-bus", FALSE);
}

}  // namespace platform
