#pragma once
// A GStreamer source for tavro-app://localhost/PATH, so that <audio> and
// <video> elements play the web application's own files. The engine's media
// player hands a URL it cannot fetch itself to GStreamer, and no element of
// the engine serves custom schemes; this one reads the file straight from
// public/, by offset, so playback streams and seeks without a copy of the
// file in memory, and nothing listens on any port. It refuses what the app
// scheme refuses: the same resolver decides.
#include <string>

namespace platform {

// Registers the element (after gst_init) for the given public folder; once
// per process.
void registerAppMediaSource(const std::string& publicFolder);

}  // namespace platform
