/*
 * Tests derive from KeeperTest, attach the shared keeper with installed(), drive it with post()
 * and setState(), and compare lines(), stored() and evaluatedScripts() with what they expect. The
 * keeper, device, defaults and run loop are shared by the whole process, so the helpers are mostly
 * static and the fixture itself holds only the test home. Work queued on the main run loop takes
 * effect once a test drains or advances it.
 */
#pragma once
// A fresh process for the playback keeper: a test home, an active
// application, a web view holding a loaded page, and helpers to post what the
// page would post and to read what the keeper logged and stored.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/diagnostics/DiagnosticLog.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "Device/Device.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"
#include "WebKit/HeadlessWebEngine.h"
#include "tests/support/TestHome.h"

namespace tavro {

// Reads the keeper's fields without going through its behaviour. The keeper holds the web view
// weakly, so webView() returns null once the last owner has let go, and a test that keeps the
// result keeps the view alive.
struct TavroPlaybackKeeperStateForTesting {
  static std::shared_ptr<platform::WKWebView> webView(const TavroPlaybackKeeper& keeper) { return keeper.webView.lock(); }
  static platform::UIBackgroundTaskIdentifier backgroundTask(const TavroPlaybackKeeper& keeper) {
    return keeper.backgroundTask;
  }
  static bool audioSessionReady(const TavroPlaybackKeeper& keeper) { return keeper.audioSessionReady; }
  static const platform::Value::Dictionary& lastSnapshot(const TavroPlaybackKeeper& keeper) { return keeper.lastSnapshot; }
};

namespace testing {

using platform::Value;
using Access = TavroPlaybackKeeperStateForTesting;

// The time and position are plain Values so that a test can pass null or a wrong type. Text left
// out is stored as an empty string, and its key is still present.
inline Value::Dictionary snapshotOf(Value at, Value position, bool playing, std::string trackKey = "", std::string view = "",
                                    std::string title = "", std::string artist = "") {
  return {{"at", at},     {"position", position}, {"playing", playing}, {"trackKey", trackKey},
          {"view", view}, {"title", title},       {"artist", artist}};
}

class KeeperTest : public ::testing::Test {
 protected:
  // Runs after home is constructed, so the active state is set inside the new test home.
  KeeperTest() { platform::UIApplication::sharedApplication().setApplicationState(platform::UIApplicationState::Active); }

  TavroPlaybackKeeper& keeper() { return *TavroPlaybackKeeper::shared(); }

  static std::shared_ptr<platform::WKWebView> makeWebView(
      std::shared_ptr<platform::WKWebViewConfiguration> configuration = std::make_shared<platform::WKWebViewConfiguration>()) {
    auto webView = platform::WKWebView::initWithFrame(platform::UIScreenBounds, std::move(configuration));
    webView->loadRequest({"https://player.example/index.html"});
    // Runs the queued load, so that callers get a view whose page has loaded.
    platform::RunLoop::main().drain();
    return webView;
  }

  // Installs the keeper on a new web view and returns it.
  std::shared_ptr<platform::WKWebView> installed() {
    // The caller must keep the returned pointer; if it is dropped, the view is destroyed at once
    // and the keeper has nothing to act on.
    auto webView = makeWebView();
    keeper().install(webView);
    return webView;
  }

  static void post(platform::WKWebView& webView, const Value& body, bool mainFrame = true) {
    platform::Device::shared().postScriptMessage(webView, kPlaybackChannel, body, mainFrame);
  }

  static void store(const std::string& key, const Value& value) {
    platform::UserDefaults::standardUserDefaults().setObject(value, key);
  }
  static std::optional<Value> stored(const std::string& key) {
    return platform::UserDefaults::standardUserDefaults().objectForKey(key);
  }

  static void setState(platform::UIApplicationState state) {
    platform::UIApplication::sharedApplication().setApplicationState(state);
  }

  std::vector<std::string> lines() const { return home.logMessages(kPlaybackLogFile); }

  static std::vector<std::string> documentScripts(const platform::WKWebView& webView) {
    return platform::HeadlessWebEngine::active()->documentScriptsForTesting(webView);
  }
  static std::vector<std::string> evaluatedScripts(const platform::WKWebView& webView) {
    return platform::HeadlessWebEngine::active()->evaluatedScripts(webView);
  }

  // As a base class member it is built before the members of derived fixtures and destroyed after
  // them.
  TestHome home;
};

}  // namespace testing
}  // namespace tavro
