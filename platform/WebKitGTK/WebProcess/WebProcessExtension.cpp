// Loaded by the engine into each web content process: plays the application's
// own media files there (see AppMediaSource.h), and sizes its audio output for
// music (AudioOutputBuffer.h). The UI process hands over the
// public folder as the initialisation data.
#include <glib.h>
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include "WebKitGTK/WebProcess/AppMediaSource.h"
#include "WebKitGTK/WebProcess/AudioOutputBuffer.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  // The engine's media session would announce a media player of its own on
  // the session bus (a second one beside the host's, and only after a
  // click); content has nothing else to say there. An address no bus has
  // makes that fail, where an unset one would start a bus.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavro-no-session-bus", TRUE);
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  if (!gst_init_check(nullptr, nullptr, nullptr)) return;
  platform::bufferAudioOutputGenerously();
  platform::registerAppMediaSource(g_variant_get_string(const_cast<GVariant*>(data), nullptr));
}
