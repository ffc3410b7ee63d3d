#include "WebKitGTK/SingleInstance.h"

#include <gio/gio.h>

#include "DesktopServices/GLibPointers.h"
#include "WebKitGTK/AppIdentity.h"
#include "WebKitGTK/GtkDesktop.h"

namespace platform {
namespace {
// A GIO application, not a GTK one: a GtkApplication also asks the session
// bus for the desktop portal's inhibit service, which where no portal runs yet
// starts one (and the portal its document store, permission store, GTK
// back-end and an accessibility bus), while the launch waits for the first of
// them. The windows still say whose they are through the program name. Kept
// for the process once registered: it holds the application's bus name.
GApplication* gApplication = nullptr;

// GLib would otherwise start a bus of its own (and leave it running) for a
// session that has none.
bool sessionBusConfigured() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  GLibPtr<gchar> socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}
}  // namespace

InstanceClaim claimSingleInstance() {
  if (!sessionBusConfigured()) return InstanceClaim::Alone;
  GObjectPtr<GApplication> application(g_application_new(applicationId().c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(application.get(), nullptr, nullptr)) return InstanceClaim::Alone;
  gApplication = application.release();
  if (g_application_get_is_remote(gApplication)) {
    g_application_activate(gApplication);
    // The request is sent before the connection goes.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(gApplication), nullptr, nullptr);
    return InstanceClaim::HandedOver;
  }
  g_signal_connect(gApplication, "activate", G_CALLBACK(+[](GApplication*, gpointer) { presentDesktopWindow(); }),
                   nullptr);
  return InstanceClaim::First;
}

bool handOverToRunningInstance() { return claimSingleInstance() == InstanceClaim::HandedOver; }

}  // namespace platform
