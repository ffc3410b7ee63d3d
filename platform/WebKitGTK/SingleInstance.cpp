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
}  // namespace

bool sessionBusConfigured() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  GLibPtr<gchar> socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

InstanceClaim claimSingleInstance(const std::vector<std::string>& files) {
  if (!sessionBusConfigured()) return InstanceClaim::Alone;
  GObjectPtr<GApplication> application(g_application_new(applicationId().c_str(), G_APPLICATION_HANDLES_OPEN));
  if (!g_application_register(application.get(), nullptr, nullptr)) return InstanceClaim::Alone;
  gApplication = application.release();
  if (g_application_get_is_remote(gApplication)) {
    if (files.empty()) {
      g_application_activate(gApplication);
    } else {
      std::vector<GFile*> opened;
      for (const auto& path : files) opened.push_back(g_file_new_for_path(path.c_str()));
      g_application_open(gApplication, opened.data(), gint(opened.size()), "");
      for (GFile* file : opened) g_object_unref(file);
    }
    // The request is sent before the connection goes.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(gApplication), nullptr, nullptr);
    return InstanceClaim::HandedOver;
  }
  g_signal_connect(gApplication, "activate", G_CALLBACK(+[](GApplication*, gpointer) { presentDesktopWindow(); }),
                   nullptr);
  g_signal_connect(gApplication, "open", G_CALLBACK(+[](GApplication*, GFile** opened, gint count, gchar*, gpointer) {
                     std::vector<std::string> paths;
                     for (gint i = 0; i < count; ++i)
                       if (GLibPtr<gchar> path(g_file_get_path(opened[i])); path) paths.emplace_back(path.get());
                     openInDesktopPage(paths);
                     presentDesktopWindow();
                   }),
                   nullptr);
  return InstanceClaim::First;
}

bool handOverToRunningInstance(const std::vector<std::string>& files) {
  return claimSingleInstance(files) == InstanceClaim::HandedOver;
}

}  // namespace platform
