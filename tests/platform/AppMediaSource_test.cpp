// The web process's source for the app's own media files: it streams a file
// of public/ by offset, and refuses whatever the app scheme refuses, also
// when the file is swapped for a link after the URL was accepted.
#include "WebKitGTK/WebProcess/AppMediaSource.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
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
