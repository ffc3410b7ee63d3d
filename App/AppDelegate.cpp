/*
 * Brings the app up at launch in a fixed order, then answers the application's lifecycle events.
 * Launch configures audio, starts the login watcher, tells BackendStatus its port and after that
 * starts Node. Going to the background asks the playback keeper to hold on, and coming back asks
 * it to let go. Activation starts the native extras and turns off the web view's back-forward
 * gesture if it finds it on.
 */
#include "App/AppDelegate.h"

#include "AVFoundation/AVAudioSession.h"
#include "App/NativeExtras.h"
#include "App/SceneDelegate.h"
#include "App/backend/BackendStatus.h"
#include "App/backend/NodeRunner.h"
#include "App/login/LoginBackend.h"
#include "App/login/QishuiOfficialLogin.h"
#include "App/playback/PlaybackAudioSession.h"
#include "App/playback/TavroPlaybackKeeper.h"
#include "App/shell/WebViewLookup.h"
#include "Foundation/NSLog.h"

namespace tavro {
using namespace platform;

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&, const std::map<std::string, std::string>&) {
  configureAudioSession();
  QishuiOfficialLogin::shared()->startWatching();
  // NodeRunner::start reads this port to see whether another process already holds it; were it set
  // later, it would still be 0 there and that check would be skipped.
  BackendStatus::shared().expectPort(LoginBackend::ofTheApp().port);
  NodeRunner::start("nodejs-project");
  auto& session = AVAudioSession::sharedInstance();
  // The delegate lives for the process, so the observer may hold it.
  auto self = std::dynamic_pointer_cast<AppDelegate>(shared_from_this());
  NotificationCenter::defaultCenter().addObserver(AVAudioSessionInterruptionNotification, &session,
                                                  [self](const Notification& n) { self->handleAudioInterruption(n); });
  return true;
}

void AppDelegate::configureAudioSession() {
  // A failure is only logged, so launch goes on without the session.
  if (auto error = activatePlaybackAudioSession()) NSLog("Tavro: 配置 AVAudioSession 失败 " + error->localizedDescription);
}

// The system deactivates the session during an interruption, so it is configured again once the
// ended type arrives. The began type, a missing dictionary and a value that is no integer or is
// negative change nothing.
void AppDelegate::handleAudioInterruption(const Notification& notification) {
  if (!notification.userInfo) return;
  const Value* type = lookup(*notification.userInfo, AVAudioSessionInterruptionTypeKey);
  if (!type || !type->isInteger() || type->integer() < 0) return;
  if (type->integer() == AVAudioSessionInterruptionTypeEnded) configureAudioSession();
}

void AppDelegate::applicationWillResignActive(UIApplication&) { NSLog("Tavro: lifecycle willResignActive"); }

void AppDelegate::applicationDidEnterBackground(UIApplication&) {
  NSLog("Tavro: lifecycle didEnterBackground");
  // SceneDelegate makes the same call with a reason of its own, so the text tells which delegate
  // asked.
  TavroPlaybackKeeper::shared()->beginKeepAliveIfPlaying("didEnterBackground");
}

void AppDelegate::applicationWillEnterForeground(UIApplication&) {
  TavroPlaybackKeeper::shared()->endKeepAlive("willEnterForeground");
}

void AppDelegate::applicationDidBecomeActive(UIApplication&) {
  startNativeExtras(kApplicationDidBecomeActive);
  // The extras have already started by now; without a window or root controller only the gesture
  // step is skipped.
  if (!window || !window->rootViewController()) return;
  auto webView = findWebView(window->rootViewController());
  // Asking first keeps the log line to activations that really changed the setting.
  if (webView && webView->allowsBackForwardNavigationGestures()) {
    webView->setAllowsBackForwardNavigationGestures(false);
    NSLog("Tavro: WebView back-forward gesture disabled");
  }
}

void AppDelegate::applicationWillTerminate(UIApplication&) { NSLog("Tavro: lifecycle willTerminate"); }

std::shared_ptr<UISceneConfiguration> AppDelegate::configurationForConnectingSceneSession(
    UIApplication&, const std::shared_ptr<UISceneSession>& session, const UISceneConnectionOptions&) {
  auto configuration = std::make_shared<UISceneConfiguration>("Default Configuration", session->role);
  configuration->setDelegateClass<SceneDelegate>();
  return configuration;
}

std::shared_ptr<WKWebView> AppDelegate::findWebView(const std::shared_ptr<UIViewController>& controller) {
  return findWebViewSearchingSubviews(controller);
}

}  // namespace tavro
