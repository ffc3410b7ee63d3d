#include "WebKitGTK/AccessibilityBus.h"

#include <gio/gio.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {
namespace {

// Whether an accessibility bus runs on the session bus (as a desktop session
// starts one where assistive technology is on). Asking whether the name has
// an owner starts nothing.
bool accessibilityBusRunning() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  gboolean owned = FALSE;
  // The parameters are floating: the call takes them.
  GLibPtr<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

}  // namespace

void leaveAccessibilityOffWhereNobodyListens() {
  if (g_getenv("NO_AT_BRIDGE") || g_getenv("AT_SPI_BUS_ADDRESS") || accessibilityBusRunning()) return;
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  g_setenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null/no-accessibility-bus", FALSE);
}

}  // namespace platform
