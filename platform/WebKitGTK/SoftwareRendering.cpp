#include "WebKitGTK/SoftwareRendering.h"

#include <glib.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {

bool gpuRenderNodePresent() {
  // The machine's devices do not change under a running page.
  static const bool present = [] {
    GLibPtr<GDir> dri(g_dir_open("/dev/dri", 0, nullptr));
    if (!dri) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dri.get()))
      if ((found = g_str_has_prefix(name, "renderD"))) break;
    return found;
  }();
  return present;
}

void drawWithoutGLWhereThereIsNoGPU() {
  if (gpuRenderNodePresent()) return;
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The engine names a render node to its web process; to find one it opens
  // an EGL display in this process, which maps the software rasterizer (some
  // 20 MB) for the rest of the run only to learn that there is none. A file
  // that is no DRM device gives the web process what that search would have.
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

void drawPagesWithoutCompositingWhereThereIsNoGPU(WebKitSettings* settings) {
  // Compositing on the software rasterizer costs some 80 MB of the tree and
  // more CPU than drawing without it.
  if (!gpuRenderNodePresent())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace platform
