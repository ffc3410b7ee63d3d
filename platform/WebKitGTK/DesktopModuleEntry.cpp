// The desktop module's entry: the host finds this one function by name.
#include "DesktopServices/UseDesktopServices.h"
#include "Device/DesktopModule.h"
#include "WebKitGTK/GtkDesktop.h"
#include "WebKitGTK/SingleInstance.h"

extern "C" __attribute__((visibility("default"))) const platform::DesktopModule* tavroDesktopModule() {
  static const platform::DesktopModule module{
      platform::openDisplay,       platform::handOverToRunningInstance, platform::startDesktop,
      platform::desktopRunning,    platform::desktopScreenshot,         platform::desktopClick,
      platform::useDesktopServices};
  return &module;
}
