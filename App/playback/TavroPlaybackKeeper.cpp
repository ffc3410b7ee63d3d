/*
 * Carries playback state between the page and the process. Once install() has taken a web view,
 * the page's messages are checked for their sender, reduced by sanitize() and kept both in
 * lastSnapshot and in the user defaults, from which install() at a later launch writes them into
 * the page as script globals. The same snapshot decides whether a background task may begin. Audio
 * notifications travel the other way: their handlers end in scripts that evaluate() runs on the
 * main queue.
 */
#include "App/playback/TavroPlaybackKeeper.h"

#include "AVFoundation/AVAudioSession.h"
#include "App/playback/PlaybackAudioSession.h"
#include "Foundation/Date.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"

namespace tavro {
using namespace platform;

namespace {

// The stored record as a compact JSON script value; "null" when it cannot be
// written (a non-finite number, text that is not UTF-8).
std::string storedJSON(const std::optional<Value::Dictionary>& stored) {
  // An absent record is written as an empty object, so the page can tell "nothing stored" from the
  // null of a record that could not be written.
  auto json = JSONSerialization::dataWithJSONObject(Value(stored.value_or(Value::Dictionary{})));
  return json ? *json : "null";
}

std::string describe(const std::optional<Value::Dictionary>& stored, const std::string& key) {
  if (!stored) return "nil";
  const Value* value = lookup(*stored, key);
  return value ? value->description() : "nil";
}

// Text as a JSON string literal, for a script; "''" when it cannot be written.
std::string jsonString(const std::string& text) {
  auto json = JSONSerialization::dataWithJSONObject(Value(text));
  return json ? *json : "''";
}

// The four text fields of a snapshot.
const std::string kTextKeys[] = {"trackKey", "view", "title", "artist"};

}  // namespace

void TavroPlaybackKeeper::startWatching() {
  TAVRO_ASSERT_MAIN_THREAD();
  startAttachmentWatcher(attachmentTarget());
}

void TavroPlaybackKeeper::install(const std::shared_ptr<WKWebView>& on) {
  TAVRO_ASSERT_MAIN_THREAD();
  // An absent web view is not an install: a later watcher may still bring one.
  if (installed || !on) return;
  // Nothing below is undone, so a second pass would add the scripts, the handler and the observers
  // twice.
  installed = true;
  webView = on;

  auto controller = on->configuration()->userContentController();
  auto& defaults = UserDefaults::standardUserDefaults();
  auto snapshot = defaults.dictionaryForKey(kSnapshotDefaultsKey);
  auto lastPlaying = defaults.dictionaryForKey(kLastPlayingDefaultsKey);
  // Document start puts the globals in place before the page's own scripts run, and the last
  // argument keeps them out of embedded frames.
  controller->addUserScript({"window.__TAVRO_NATIVE_SNAPSHOT = " + storedJSON(snapshot) + ";",
                             WKUserScriptInjectionTime::AtDocumentStart, true});
  controller->addUserScript({"window.__TAVRO_NATIVE_LAST_PLAYING = " + storedJSON(lastPlaying) + ";",
                             WKUserScriptInjectionTime::AtDocumentStart, true});

  auto self = std::dynamic_pointer_cast<TavroPlaybackKeeper>(shared_from_this());
  controller->addScriptMessageHandler(self, kPlaybackChannel);

  // The keeper lives for the process, so the observers may hold it.
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(AVAudioSessionRouteChangeNotification, nullptr,
                     [self](const Notification& n) { self->handleRouteChange(n); });
  center.addObserver(AVAudioSessionMediaServicesWereResetNotification, nullptr,
                     [self](const Notification&) { self->handleMediaServicesReset(); });

  record("keeper installed; stored at=" + describe(snapshot, "at") + " playing=" + describe(snapshot, "playing") +
         " pos=" + describe(snapshot, "position"));
}

void TavroPlaybackKeeper::userContentControllerDidReceiveScriptMessage(WKUserContentController&,
                                                                       const WKScriptMessage& message) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (message.name != kPlaybackChannel) return;
  // Only the page itself may speak here: an embedded frame, or another web
  // view sharing the controller, could otherwise keep the process alive in the
  // background and plant text the page reads at its next launch.
  if (!message.frameInfo.isMainFrame) return;
  // The null test comes first because two expired views would otherwise compare equal and let the
  // message through.
  auto mine = webView.lock();
  if (!mine || message.webView.lock() != mine) return;
  if (!message.body.isDictionary()) return;

  auto snapshot = sanitize(message.body.dictionary());
  // Must be set before beginKeepAliveIfPlaying() below, which reads its answer from this field.
  lastSnapshot = snapshot;
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setObject(Value(snapshot), kSnapshotDefaultsKey);
  // sanitize() puts a boolean under "playing" whatever the page sent, so no lookup or type check
  // is needed here.
  bool playing = snapshot.at("playing").boolean();
  // A pause leaves this record alone: after playing at position 42 and pausing at 50, the snapshot
  // says 50 and the last playing record still says 42.
  if (playing) defaults.setObject(Value(snapshot), kLastPlayingDefaultsKey);
  if (playing && UIApplication::sharedApplication().applicationState() != UIApplicationState::Active)
    beginKeepAliveIfPlaying("snapshotWhileBackground");
  if (playing) checkOutputWhilePlaying();
}

void TavroPlaybackKeeper::checkOutputWhilePlaying() {
  TAVRO_ASSERT_MAIN_THREAD();
  auto usable = AVAudioSession::sharedInstance().outputUsable();
  if (usable) {
    outputUnusable = false;
    return;
  }
  // The flag limits the log, not the page calls: three playing snapshots in a row without an
  // output give one line and three calls. A check that finds the output usable clears it, so the
  // next loss is logged again.
  if (!outputUnusable) record("playing without an output (" + usable.error() + ") -> tell the page");
  outputUnusable = true;
  // Each time: the page may have been loaded again since.
  evaluate(std::string("window.tavrum && window.tavrum.playback && ") + kSoundUnavailableFunction + " && " +
           kSoundUnavailableFunction + "(" + jsonString(usable.error()) + ");");
}

// Builds a new dictionary, so unknown keys are dropped and the seven fields are present with a
// known type. A body of {"position": 12.5, "playing": "yes", "title": 7} gives position 12.5,
// playing false, four empty texts and "at" as the current time in milliseconds.
Value::Dictionary TavroPlaybackKeeper::sanitize(const Value::Dictionary& body) {
  Value::Dictionary out;
  const Value* at = lookup(body, "at");
  out["at"] = at && at->isNumber() ? Value(at->number()) : Value(Date::now().timeIntervalSince1970() * 1000.0);
  const Value* position = lookup(body, "position");
  out["position"] = position && position->isNumber() ? Value(position->number()) : Value(0);
  const Value* playing = lookup(body, "playing");
  out["playing"] = Value(playing && playing->isBoolean() && playing->boolean());
  for (const auto& key : kTextKeys) {
    const Value* text = lookup(body, key);
    out[key] = text && text->isString() ? *text : Value("");
  }
  return out;
}

// The newest snapshot of this process wins, even when it says false. Until one arrives
// lastSnapshot is empty, and the stored record, perhaps from an earlier launch, answers instead.
bool TavroPlaybackKeeper::snapshotSaysPlaying() const {
  TAVRO_ASSERT_MAIN_THREAD();
  if (const Value* playing = lookup(lastSnapshot, "playing"); playing && playing->isBoolean()) return playing->boolean();
  if (auto stored = UserDefaults::standardUserDefaults().dictionaryForKey(kSnapshotDefaultsKey))
    if (const Value* playing = lookup(*stored, "playing"); playing && playing->isBoolean()) return playing->boolean();
  return false;
}

void TavroPlaybackKeeper::beginKeepAliveIfPlaying(const std::string& reason) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (!snapshotSaysPlaying()) return;
  if (backgroundTask != UIBackgroundTaskInvalid) return;
  // The identifier doubles as the "already held" flag, so at most one task is held at a time. The
  // expiration handler has to end the task, since the system terminates an app that lets one run
  // out.
  backgroundTask = UIApplication::sharedApplication().beginBackgroundTaskWithName(kPlaybackTaskName, [this, reason] {
    record("background task expired (" + reason + ")");
    endKeepAlive("expired");
  });
  record("background task began (" + reason + "), id=" + std::to_string(backgroundTask));
}

// Ends a held task once; a call with none held does nothing. Resetting the identifier is what lets
// a later begin ask for a new task.
void TavroPlaybackKeeper::endKeepAlive(const std::string& reason) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (backgroundTask == UIBackgroundTaskInvalid) return;
  UIApplication::sharedApplication().endBackgroundTask(backgroundTask);
  record("background task ended (" + reason + ")");
  backgroundTask = UIBackgroundTaskInvalid;
}

void TavroPlaybackKeeper::activateAudioSession(bool force) {
  if (audioSessionReady && !force) return;
  auto error = activatePlaybackAudioSession();
  // Only success is remembered, so an unforced call after a failure tries again.
  audioSessionReady = !error;
  if (error) record("activate session failed: " + error->localizedDescription);
}

void TavroPlaybackKeeper::handleMediaServicesReset() {
  record("media services were reset -> reconfigure session");
  audioSessionReady = false;
  // The session is set up again before the page is told, so that streams the page restarts find it
  // configured. The page is told even if activation failed.
  activateAudioSession(true);
  evaluate(kMediaServicesResetScript);
}

void TavroPlaybackKeeper::handleRouteChange(const Notification& notification) {
  // No keeper field is read here: this runs on the notification's thread.
  if (!notification.userInfo) return;
  const Value* reason = lookup(*notification.userInfo, AVAudioSessionRouteChangeReasonKey);
  if (!reason || !reason->isInteger()) return;
  auto value = static_cast<std::uint64_t>(reason->integer());
  // Losing the device in use, such as unplugged headphones, pauses the page so that sound does not
  // move to the speaker. Other reasons are only logged.
  if (value == AVAudioSessionRouteChangeReasonOldDeviceUnavailable) {
    record("route change: oldDeviceUnavailable -> pause");
    evaluate(kPauseScript);
  } else {
    record("route change: " + std::to_string(value) + " -> keep playing");
  }
}

void TavroPlaybackKeeper::evaluate(const std::string& script) {
  DispatchQueue::main().async([this, script] {
    // The weak pointer is locked here, on the main queue, and not by the caller, which may be on
    // another thread. If the web view is gone by then, the script is dropped without a log line.
    auto view = webView.lock();
    if (!view) return;
    view->evaluateJavaScript(script, [](std::optional<Value>, std::optional<NSError> error) {
      if (error) record("evaluate failed: " + error->localizedDescription);
    });
  });
}

}  // namespace tavro
