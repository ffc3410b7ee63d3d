#pragma once
// Small sound files for media tests: a tone as 16-bit PCM WAV, written by
// hand, and as Ogg Vorbis, encoded by GStreamer (gst_init first).
#include <string>

namespace tavro::testing {

void writeToneWav(const std::string& path, double seconds);
// False when the encoder is missing or failed.
bool writeToneOgg(const std::string& path, double seconds);

}  // namespace tavro::testing
