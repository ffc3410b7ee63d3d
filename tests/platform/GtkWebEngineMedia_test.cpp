// Media on the real engine, in process, on a display of its own and with a
// sound server of the test's own: the app's pages play WAV and Ogg files of
// public/ through relative URLs without a click, time advances, a seek lands
// and a stream reaches the sound server; a page of another origin still needs
// a click before sound.
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Foundation/RunLoop.h"
#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"
#include "WebKitGTK/GtkDesktop.h"
#include "WebKitGTK/GtkWebEngine.h"
#include "tests/support/Display.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::SoundServer;
using tavro::testing::pumpUntil;
using tavro::testing::TestHome;
using tavro::testing::writeFile;

class Finished : public WKNavigationDelegate {
 public:
  int count = 0;
  bool respondsToSelector(std::string_view) const override { return true; }
  void webViewDidFinishNavigation(WKWebView&, const WKNavigation*) override { ++count; }
};

// The web processes started while this lives play into the test's own sound
// server: they take PULSE_SERVER from this process's environment.
class PlayingInto {
 public:
  explicit PlayingInto(SoundServer& sound) : sound_(sound) {
    if (const char* previous = std::getenv("PULSE_SERVER")) previous_ = previous;
    ::setenv("PULSE_SERVER", sound.address().c_str(), 1);
  }
  ~PlayingInto() {
    if (previous_) ::setenv("PULSE_SERVER", previous_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
  }
  int playingStreams() const { return sound_.playingStreams(); }

 private:
  SoundServer& sound_;
  std::optional<std::string> previous_;
};

struct MediaPage {
  MediaPage() {
    // Plays ?src= as soon as it loads. Scripts the host evaluates count as a
    // user's gesture, so the page must start playback itself. Like the app's
    // player.js it loads the file again where it stood when the engine's audio
    // clock has stopped for good (libpulse, after a seek under load), and
    // counts those reloads.
    writeFile(publicFolder + "/player.html",
              "<!DOCTYPE html><title>media</title><script>"
              "window.__outcome = 'pending';"
              "window.__a = new Audio(new URLSearchParams(location.search).get('src'));"
              "__a.play().then(() => { __outcome = 'playing'; }, (e) => { __outcome = e.name; });"
              "window.__reloads = 0;"
              "let last = -1, since = 0;"
              "setInterval(() => {"
              "  const now = performance.now();"
              "  if (__a.paused || __a.seeking || __a.readyState < 2 || __a.currentTime !== last) {"
              "    last = __a.currentTime; since = now;"
              "  } else if (now - since >= 4000) {"
              "    const at = last; since = now; ++__reloads;"
              "    __a.load();"
              "    __a.addEventListener('loadedmetadata', () => { __a.currentTime = at; }, {once: true});"
              "    __a.play();"
              "  }"
              "}, 500);"
              "</script>");
    tavro::testing::writeToneWav(publicFolder + "/tone.wav", 10);
    std::filesystem::create_directories(publicFolder + "/sounds");
    oggWritten = gst_init_check(nullptr, nullptr, nullptr) && tavro::testing::writeToneOgg(publicFolder + "/sounds/tone.ogg", 10);
    startDesktop({home.home, publicFolder, [] {}});
    webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
    webView->setNavigationDelegate(finished);
    // The engine starts no media in a page that is not on show.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GtkWebEngine::active()->widget(*webView));
    gtk_widget_show_all(window);
  }

  bool load(const std::string& url) {
    int before = finished->count;
    webView->loadRequest({url});
    return pumpUntil([&] { return finished->count > before; });
  }

  std::optional<Value> evaluate(const std::string& script) {
    std::optional<Value> result;
    bool done = false;
    webView->evaluateJavaScript(script, [&](std::optional<Value> value, std::optional<NSError>) {
      result = std::move(value);
      done = true;
    });
    pumpUntil([&] { return done; });
    return result;
  }
  bool holds(const std::string& script, double seconds = 20) {
    return pumpUntil([&] { return evaluate(script) == Value(true); }, seconds);
  }
  // What the page's element shows, for a failure's message.
  std::string state() {
    auto shown = evaluate(
        "JSON.stringify({outcome: __outcome, currentTime: __a.currentTime, readyState: __a.readyState, "
        "paused: __a.paused, networkState: __a.networkState, seeking: __a.seeking, ended: __a.ended, "
        "buffered: Array.from({length: __a.buffered.length}, (_, i) => [__a.buffered.start(i), __a.buffered.end(i)]), "
        "error: __a.error && [__a.error.code, __a.error.message], reloads: __reloads})");
    return shown ? shown->string() : "(the page did not answer)";
  }

  TestHome home{"", /*virtualClock=*/false};
  std::string publicFolder = home.home + "/public";
  bool oggWritten = false;
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
  std::shared_ptr<WKWebView> webView;
  GtkWidget* window = nullptr;
};

TEST(GtkWebEngineMedia, TheAppsPagesPlayAndSeekTheirOwnFilesWithoutAClick) {
  TAVRO_ON_A_DISPLAY();
  if (!tavro::testing::onPath("pulseaudio") || !tavro::testing::onPath("pactl"))
    GTEST_SKIP() << "pulseaudio is not installed";
  SoundServer pulse;
  ASSERT_TRUE(pulse.ok());
  PlayingInto sound(pulse);  // before the first web process, which inherits it
  MediaPage page;
  ASSERT_TRUE(page.oggWritten);
  int reloads = 0;
  for (const std::string source : {"tone.wav", "sounds/tone.ogg"}) {
    SCOPED_TRACE(source);
    ASSERT_TRUE(page.load("tavro-app://localhost/player.html?src=" + source));
    ASSERT_TRUE(page.holds("__outcome === 'playing' && __a.currentTime > 0.3")) << page.state();
    EXPECT_TRUE(pumpUntil([&] { return sound.playingStreams() >= 1; }));
    EXPECT_EQ(page.evaluate("Math.round(__a.duration)"), Value(10));
    EXPECT_EQ(page.evaluate("__a.currentSrc"), Value("tavro-app://localhost/" + source));
    // A seek well past what has played lands there and playback goes on.
    ASSERT_TRUE(page.evaluate("__a.currentTime = 7; true"));
    EXPECT_TRUE(page.holds("!__a.seeking && __a.currentTime >= 7 && !__a.paused && __a.error === null"))
        << page.state();
    EXPECT_TRUE(page.holds("__a.currentTime > 7.3")) << page.state();
    if (page.evaluate("__reloads") != Value(0)) {
      ++reloads;
      std::printf("%s: the page loaded the file again: %s\n", source.c_str(), page.state().c_str());
    }
  }
  // The engine's clock stops in a run now and then; a reload for every file
  // would be a fault of ours after a seek that a fresh load hides.
  EXPECT_LE(reloads, 1);
}

TEST(GtkWebEngineMedia, AnotherOriginsPageStillNeedsAClickForSound) {
  TAVRO_ON_A_DISPLAY();
  if (!tavro::testing::onPath("pulseaudio") || !tavro::testing::onPath("pactl"))
    GTEST_SKIP() << "pulseaudio is not installed";
  SoundServer pulse;
  ASSERT_TRUE(pulse.ok());
  PlayingInto sound(pulse);
  MediaPage page;
  httplib::Server server;
  server.set_mount_point("/", page.publicFolder);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const bool loaded = page.load("http://127.0.0.1:" + std::to_string(port) + "/player.html?src=tone.wav");
  const bool answered = loaded && page.holds("__outcome !== 'pending'");
  auto outcome = page.evaluate("__outcome");
  server.stop();
  serving.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(outcome, Value("NotAllowedError"));
}

}  // namespace
}  // namespace platform
