/*
 * Makes mono test tones in two ways: a WAV file put together field by field, and an Ogg file from
 * a GStreamer pipeline that runs until it reports its end or an error.
 */
#include "tests/support/TestAudio.h"

#include <gst/gst.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

namespace tavro::testing {
namespace {
// Writes the lowest byte first, as RIFF numbers are stored: 8000 in four bytes becomes 40 1f 00
// 00.
void put(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

void writeToneWav(const std::string& path, double seconds) {
  constexpr std::uint32_t rate = 8000;
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  // This size counts what follows it: 36 bytes of headers and two per sample. Half a second is
  // 4000 samples, so 8036.
  put(out, 36 + samples * 2, 4);
  out << "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);  // PCM
  put(out, 1, 2);  // mono
  put(out, rate, 4);
  put(out, rate * 2, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out << "data";
  put(out, samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i)
    put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))), 2);
}

bool writeToneOgg(const std::string& path, double seconds) {
  // A buffer of 4410 samples at 44100 Hz lasts a tenth of a second, so 1.5 seconds takes 15.
  const int buffers = static_cast<int>(seconds * 10);
  gchar* description = g_strdup_printf(
      "audiotestsrc num-buffers=%d samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! "
      "vorbisenc ! oggmux ! filesink location=\"%s\"",
      buffers, path.c_str());
  GstElement* pipeline = gst_parse_launch(description, nullptr);
  g_free(description);
  if (!pipeline) return false;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // After 30 seconds without either message this gives null, which counts as a failure.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool done = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // A pipeline must be back in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return done;
}

}  // namespace tavro::testing
