#include "WebKitGTK/WebProcess/AudioOutputBuffer.h"

#include <gst/gst.h>

namespace platform {
namespace {

bool hasProperty(GstElement* element, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// The engine makes its sinks itself (through autoaudiosink or a bin of its
// own), so they are caught as they are added, whatever bin they go into.
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
  if (element && GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK) && hasProperty(element, "buffer-time") &&
      hasProperty(element, "latency-time"))
    g_object_set(element, "buffer-time", gint64{kAudioOutputBufferMicroseconds}, "latency-time",
                 gint64{kAudioOutputSegmentMicroseconds}, nullptr);
  return TRUE;  // stays for every later emission
}

}  // namespace

void bufferAudioOutputGenerously() {
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), 0,
                                                        onElementAdded, nullptr, nullptr);
  (void)hook;
}

}  // namespace platform
