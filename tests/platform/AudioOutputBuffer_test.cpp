// The web process's audio sinks hold music-sized buffers: a sink is resized
// wherever the engine puts it (straight into the pipeline, or inside a bin of
// its own), and a source with the same sizes is left as it was.
#include "WebKitGTK/WebProcess/AudioOutputBuffer.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

// GStreamer keeps what it allocates at load for the process (as in the
// media source's test).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace platform {
namespace {

gint64 int64Property(GstElement* element, const char* name) {
  gint64 value = 0;
  g_object_get(element, name, &value, nullptr);
  return value;
}

struct Placement {
  const char* name;
  int depth;  // bins between the pipeline and the sink
};

TEST(AudioOutputBuffer, EveryAudioSinkAddedAtAnyDepthTakesTheSizes) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  GstElementFactory* factory = gst_element_factory_find("pulsesink");
  if (!factory) GTEST_SKIP() << "no pulsesink (gstreamer1.0-plugins-good) here";
  gst_object_unref(factory);
  bufferAudioOutputGenerously();
  bufferAudioOutputGenerously();  // once per process, however often called

  for (const Placement& placement : {Placement{"in the pipeline", 0}, Placement{"in a bin", 1}, Placement{"two bins down", 2}}) {
    SCOPED_TRACE(placement.name);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* parent = pipeline;
    for (int i = 0; i < placement.depth; ++i) {
      GstElement* bin = gst_bin_new(nullptr);
      gst_bin_add(GST_BIN(parent), bin);
      parent = bin;
    }
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    // A source has the same two sizes; recording is none of this.
    GstElement* source = gst_element_factory_make("pulsesrc", nullptr);
    const gint64 sourceDefault = int64Property(source, "buffer-time");
    gst_bin_add_many(GST_BIN(parent), source, sink, nullptr);
    EXPECT_EQ(int64Property(sink, "buffer-time"), kAudioOutputBufferMicroseconds);
    EXPECT_EQ(int64Property(sink, "latency-time"), kAudioOutputSegmentMicroseconds);
    EXPECT_EQ(int64Property(source, "buffer-time"), sourceDefault);
    gst_object_unref(pipeline);
  }
}

}  // namespace
}  // namespace platform
