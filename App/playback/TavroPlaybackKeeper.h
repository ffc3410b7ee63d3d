#pragma once
// The playback keeper: receives the page's playback snapshots, persists the
// newest (and the newest playing one), hands them back to later documents,
// holds a background task while the page plays, and follows the audio route.
#include <atomic>
#include <memory>
#include <string>

#include "App/shell/NativeExtra.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Value.h"
#include "UIKit/UIApplication.h"
#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"

namespace tavro {

inline constexpr const char* kPlaybackChannel = "tavroPlayback";
inline constexpr const char* kSnapshotDefaultsKey = "tavro.native.playback.snapshot.v1";
inline constexpr const char* kLastPlayingDefaultsKey = "tavro.native.playback.lastPlaying.v1";
inline constexpr const char* kPlaybackTaskName = "tavro.playback";
inline constexpr const char* kPauseScript =
    "window.tavrum && window.tavrum.playback && window.tavrum.playback.pause && window.tavrum.playback.pause();";
// The sound server is back: the page's media streams went with the old one.
inline constexpr const char* kMediaServicesResetScript =
    "window.tavrum && window.tavrum.playback && window.tavrum.playback.mediaServicesReset && "
    "window.tavrum.playback.mediaServicesReset();";
// What the page calls with the reason, as a JSON string, when it says it plays
// and the output cannot be used: the engine then plays into nothing.
inline constexpr const char* kSoundUnavailableFunction = "window.tavrum.playback.soundUnavailable";

// Lets tests read the keeper's private state.
struct TavroPlaybackKeeperStateForTesting;

class TavroPlaybackKeeper : public platform::WKScriptMessageHandler, public NativeExtra<TavroPlaybackKeeper> {
 public:
  static constexpr const char* kLogFile = kPlaybackLogFile;
  static constexpr WebViewLookup kWebViewLookup = WebViewLookup::SearchingSubviews;
  static constexpr const char* kAttachmentWord = "keeper";

  void install(const std::shared_ptr<platform::WKWebView>& on);
  static void startWatching();
  void beginKeepAliveIfPlaying(const std::string& reason);
  void endKeepAlive(const std::string& reason);
  bool snapshotSaysPlaying() const;

  void userContentControllerDidReceiveScriptMessage(platform::WKUserContentController& controller,
                                                    const platform::WKScriptMessage& message) override;

  // Reduces a message body to the seven snapshot fields. Public so that the
  // fuzz target can drive it directly.
  static platform::Value::Dictionary sanitize(const platform::Value::Dictionary& body);

 private:
  friend struct TavroPlaybackKeeperStateForTesting;

  // Runs on the notification's thread.
  void handleRouteChange(const platform::Notification& notification);
  // Runs on the notification's thread.
  void handleMediaServicesReset();
  void activateAudioSession(bool force);
  // A page that says it plays is told when the output cannot be used.
  void checkOutputWhilePlaying();
  // Always through the main queue, whoever calls.
  void evaluate(const std::string& script);

  std::weak_ptr<platform::WKWebView> webView;
  bool installed = false;
  platform::UIBackgroundTaskIdentifier backgroundTask = platform::UIBackgroundTaskInvalid;
  platform::Value::Dictionary lastSnapshot;
  // Atomic because the media-services reset arrives on a thread of the
  // platform's choosing; nothing else touches it.
  std::atomic<bool> audioSessionReady{false};
  bool outputUnusable = false;  // as last told to the page; main thread only
};

}  // namespace tavro
