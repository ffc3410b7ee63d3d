// The web process's source for the app's own media files: it streams a file
// of public/ by offset, lands seeks byte-exactly whether the parser pulls or
// the source pushes, and refuses whatever the app scheme refuses, also when
// the file is swapped for a link after the URL was accepted.
#include "WebKitGTK/WebProcess/AppMediaSource.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestAudio.h"
#include "tests/support/TestHome.h"

// GStreamer and GLib, initialised here in the test's own process, keep what
// they allocate at load for the process; they are not leaks of ours (the
// desktop tests leave leak detection off for the toolkit the same way).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::writeFile;

constexpr int kRate = 8000;
constexpr int kHeaderBytes = 44;

// 8 kHz mono 16-bit PCM whose every sample holds its own index, so that any
// buffer shows which part of the file it came from.
void writeCountingWav(const std::string& path, int samples) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  out << "RIFF";
  put(36 + samples * 2, 4);
  out << "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out << "data";
  put(samples * 2, 4);
  for (int i = 0; i < samples; ++i) put(static_cast<std::uint32_t>(i), 2);
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The next EOS or error on the pipeline's bus: true for EOS.
bool ends(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  return ended;
}

class AppMediaSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    base = std::filesystem::canonical(makeTemporaryDirectory("tavro-media")).string();
    publicFolder = base + "/public";
    std::filesystem::create_directories(publicFolder + "/music");
    tavro::testing::writeToneWav(publicFolder + "/music/tone one.wav", 1);
    writeFile(base + "/secret.wav", "outside");
    ASSERT_EQ(::symlink("../secret.wav", (publicFolder + "/outside-link").c_str()), 0);
    registerAppMediaSource(publicFolder);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  // Plays the URL into a sink; the bytes that arrived, or -1 on an error.
  static long long bytesPlayed(GstElement* source) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    long long bytes = 0;
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                       *static_cast<long long*>(data) += static_cast<long long>(gst_buffer_get_size(buffer));
                     }),
                     &bytes);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool ended = ends(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended ? bytes : -1;
  }

  std::string base;
  std::string publicFolder;
};

TEST_F(AppMediaSource, StreamsAFileOfPublicWholeThroughItsURL) {
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, "tavro-app://localhost/music/tone%20one.wav?v=1", nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(bytesPlayed(source), static_cast<long long>(std::filesystem::file_size(publicFolder + "/music/tone one.wav")));
}

// Seeks as the engine makes them: by time through the WAV parser, which pulls
// ranges from the source, or by bytes on the source alone, which pushes; made
// while a buffer is held up in the prerolled sink, or after the end was
// reached. What follows the seek is the file from the target on, to the end.
TEST_F(AppMediaSource, ASeekLandsOnTheTargetsBytesAndPlaysOnToTheEnd) {
  constexpr int kSamples = 2 * kRate;
  const std::string path = publicFolder + "/music/counting.wav";
  writeCountingWav(path, kSamples);
  const std::string file = contentsOf(path);
  struct Case {
    const char* what;
    bool parsed;
    bool afterTheEnd;
  };
  const Case cases[] = {
      {"by time, pulled through the parser, while the sink holds a buffer", true, false},
      {"by time, pulled through the parser, after the end", true, true},
      {"by bytes, pushed by the source, while the sink holds a buffer", false, false},
      {"by bytes, pushed by the source, after the end", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, "tavro-app://localhost/music/counting.wav", nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    GstElement* parser = c.parsed ? gst_element_factory_make("wavparse", nullptr) : nullptr;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_TRUE(!c.parsed || parser);
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    struct Seen {
      bool collecting = false;
      std::string bytes;
      GstClockTime firstTime = GST_CLOCK_TIME_NONE;
    } seen;
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                       auto* seen = static_cast<Seen*>(data);
                       if (!seen->collecting) return;
                       if (seen->bytes.empty()) seen->firstTime = GST_BUFFER_PTS(buffer);
                       GstMapInfo map;
                       gst_buffer_map(buffer, &map, GST_MAP_READ);
                       seen->bytes.append(reinterpret_cast<const char*>(map.data), map.size);
                       gst_buffer_unmap(buffer, &map);
                     }),
                     &seen);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    if (parser) {
      gst_bin_add(GST_BIN(pipeline), parser);
      ASSERT_TRUE(gst_element_link_many(source, parser, sink, nullptr));
    } else {
      ASSERT_TRUE(gst_element_link(source, sink));
    }
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    if (c.afterTheEnd) {
      gst_element_set_state(pipeline, GST_STATE_PLAYING);
      ASSERT_TRUE(ends(pipeline));
    }
    seen.collecting = true;
    // 1.5 s in; an odd byte offset on the bare source.
    const int targetSample = 3 * kRate / 2;
    const std::size_t offset = c.parsed ? kHeaderBytes + 2 * targetSample : kHeaderBytes + 2 * targetSample + 1;
    const bool sought = c.parsed ? gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                                           GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                           GST_SECOND * targetSample / kRate)
                                 : gst_element_seek_simple(pipeline, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH,
                                                           static_cast<gint64>(offset));
    EXPECT_TRUE(sought);
    if (!c.afterTheEnd) {
      ASSERT_NE(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
      gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    EXPECT_TRUE(ends(pipeline));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    EXPECT_EQ(seen.bytes.size(), file.size() - offset);
    EXPECT_TRUE(seen.bytes == file.substr(offset)) << "the data after the seek is not the file's from the target on";
    if (c.parsed) {
      EXPECT_EQ(seen.firstTime, GST_SECOND * targetSample / kRate);
    }
  }
}

TEST_F(AppMediaSource, RefusesEveryURLTheAppSchemeWouldRefuse) {
  const std::vector<std::string> refused = {
      "tavro-app://localhost/../secret.wav",
      "tavro-app://localhost/%2e%2e/secret.wav",
      "tavro-app://localhost/music/..%2f..%2fsecret.wav",
      "tavro-app://localhost/outside-link",
      "tavro-app://localhost/music",
      "tavro-app://localhost/missing.wav",
      "tavro-app://elsewhere/music/tone%20one.wav",
      "tavro-app://localhost:8080/music/tone%20one.wav",
      "tavro-app://someone@localhost/music/tone%20one.wav",
      "tavro-app:music/tone%20one.wav",
  };
  for (const auto& uri : refused) {
    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr);
    EXPECT_EQ(source, nullptr) << uri;
    if (source) gst_object_unref(source);
  }
}

TEST_F(AppMediaSource, RefusesAFileSwappedForALinkAfterItsURLWasTaken) {
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, "tavro-app://localhost/music/tone%20one.wav", nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  std::filesystem::remove(publicFolder + "/music/tone one.wav");
  ASSERT_EQ(::symlink("../../secret.wav", (publicFolder + "/music/tone one.wav").c_str()), 0);
  EXPECT_EQ(bytesPlayed(source), -1);
}

}  // namespace
}  // namespace platform
