/*
 * Moves the application and its scenes through launch, activity and background, and posts the
 * audio and memory notifications. The four transitions between active and background check the
 * application state first, so repeating one does nothing. Each sets the application's state, then
 * calls the scene delegates, then the application delegate, with the lifecycle delivery setting
 * deciding which of the two hear of it. Audio notifications go out from a short-lived thread,
 * while a memory warning is posted on the caller's.
 */
#include "Device/Device.h"

#include <thread>

#include "AVFoundation/AVAudioSession.h"
#include "Foundation/ClassRegistry.h"
#include "Foundation/NeverDestroyed.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "WebKit/HeadlessWebEngine.h"

namespace platform {
namespace {
// The join makes this synchronous: the post has returned before the caller goes on. Anything that
// runs inside the post and waits for the calling thread would therefore hang both.
void postFromAnotherThread(Notification notification) {
  std::thread poster([notification = std::move(notification)] { NotificationCenter::defaultCenter().post(notification); });
  poster.join();
}

// Without a value, userInfo stays absent instead of holding an empty dictionary. A value of 0
// still counts as given and is sent.
Notification audioNotification(const std::string& name, const std::string& key, std::optional<std::uint64_t> value) {
  Notification n{name, &AVAudioSession::sharedInstance(), std::nullopt};
  if (value) n.userInfo = Value::Dictionary{{key, Value(*value)}};
  return n;
}

}  // namespace

Device& Device::shared() {
  static NeverDestroyed<Device> device;
  return device.get();
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and get the delegate and
// scene as arguments. With delivery set to Application it returns before touching a scene.
void Device::deliverScene(void (*call)(UISceneDelegate&, const std::shared_ptr<UIScene>&)) {
  if (!scenes()) return;
  for (const auto& scene : UIApplication::sharedApplication().connectedScenes())
    if (auto delegate = scene->delegate()) call(*delegate, scene);
}

void Device::launch(const std::string& delegateClassName, const std::function<void()>& beforeScenes) {
  auto& app = UIApplication::sharedApplication();
  // The cast gives null when the class is not a UIApplicationDelegate, which is why the delegate
  // is checked before each later use.
  app.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(instantiateClass(delegateClassName)));
  // Must not be Active here, or becomeActive at the end of the launch would return early and
  // deliver nothing.
  app.setApplicationState(UIApplicationState::Inactive);
  if (auto delegate = app.delegate()) delegate->applicationDidFinishLaunchingWithOptions(app, {});
  if (beforeScenes) beforeScenes();
  auto scene = connectScene(true);
  if (scenes())
    if (auto d = scene->delegate()) d->sceneWillEnterForeground(scene);
  becomeActive();
}

std::shared_ptr<UIScene> Device::connectScene(bool windowScene) {
  auto& app = UIApplication::sharedApplication();
  auto session = std::make_shared<UISceneSession>();
  UISceneConnectionOptions options;
  if (auto delegate = app.delegate()) session->configuration = delegate->configurationForConnectingSceneSession(app, session, options);
  std::shared_ptr<UIScene> scene = windowScene ? std::make_shared<UIWindowScene>() : std::make_shared<UIScene>();
  std::shared_ptr<UISceneDelegate> sceneDelegate;
  // The scene's delegate comes from the configuration the application delegate returned. Without a
  // configuration or its factory the scene still connects, but has no delegate to call.
  if (session->configuration && session->configuration->makeDelegate) sceneDelegate = session->configuration->makeDelegate();
  // Session, activation state and registration with the application are all in place before the
  // delegate hears of the connection, so its handler already finds the scene among the connected
  // ones.
  scene->attach(session, sceneDelegate);
  scene->setActivationState(UISceneActivationState::ForegroundInactive);
  app.addConnectedScene(scene);
  if (sceneDelegate) sceneDelegate->sceneWillConnectToSession(scene, session, options);
  return scene;
}

void Device::resignActive() {
  auto& app = UIApplication::sharedApplication();
  // Returns for Background as well as Inactive, so a background application is not moved back to
  // Inactive.
  if (app.applicationState() != UIApplicationState::Active) return;
  app.setApplicationState(UIApplicationState::Inactive);
  deliverScene([](UISceneDelegate& d, const std::shared_ptr<UIScene>& s) {
    s->setActivationState(UISceneActivationState::ForegroundInactive);
    d.sceneWillResignActive(s);
  });
  if (applicationEvents() && app.delegate()) app.delegate()->applicationWillResignActive(app);
}

void Device::becomeActive() {
  auto& app = UIApplication::sharedApplication();
  if (app.applicationState() == UIApplicationState::Active) return;
  app.setApplicationState(UIApplicationState::Active);
  deliverScene([](UISceneDelegate& d, const std::shared_ptr<UIScene>& s) {
    s->setActivationState(UISceneActivationState::ForegroundActive);
    d.sceneDidBecomeActive(s);
  });
  if (applicationEvents() && app.delegate()) app.delegate()->applicationDidBecomeActive(app);
}

void Device::enterBackground() {
  auto& app = UIApplication::sharedApplication();
  if (app.applicationState() == UIApplicationState::Background) return;
  // Runs before the state changes, because resignActive acts only while the application is Active.
  // From Active, delegates hear of resigning and then of the background; from Inactive, only of
  // the background.
  resignActive();
  app.setApplicationState(UIApplicationState::Background);
  deliverScene([](UISceneDelegate& d, const std::shared_ptr<UIScene>& s) {
    s->setActivationState(UISceneActivationState::Background);
    d.sceneDidEnterBackground(s);
  });
  if (applicationEvents() && app.delegate()) app.delegate()->applicationDidEnterBackground(app);
}

void Device::enterForeground() {
  auto& app = UIApplication::sharedApplication();
  // Only a return from Background sends the foreground events. An Inactive application goes
  // straight to becomeActive, and an Active one gets no event at all.
  if (app.applicationState() == UIApplicationState::Background) {
    app.setApplicationState(UIApplicationState::Inactive);
    deliverScene([](UISceneDelegate& d, const std::shared_ptr<UIScene>& s) {
      s->setActivationState(UISceneActivationState::ForegroundInactive);
      d.sceneWillEnterForeground(s);
    });
    if (applicationEvents() && app.delegate()) app.delegate()->applicationWillEnterForeground(app);
  }
  becomeActive();
}

void Device::terminate() {
  auto& app = UIApplication::sharedApplication();
  if (app.delegate()) app.delegate()->applicationWillTerminate(app);
}

void Device::audioInterruption(std::optional<std::uint64_t> type) {
  postFromAnotherThread(audioNotification(AVAudioSessionInterruptionNotification, AVAudioSessionInterruptionTypeKey, type));
}

void Device::audioRouteChange(std::optional<std::uint64_t> reason) {
  postFromAnotherThread(audioNotification(AVAudioSessionRouteChangeNotification, AVAudioSessionRouteChangeReasonKey, reason));
}

void Device::audioMediaServicesReset() {
  postFromAnotherThread({AVAudioSessionMediaServicesWereResetNotification, &AVAudioSession::sharedInstance(), std::nullopt});
}

void Device::memoryWarning() {
  NotificationCenter::defaultCenter().post({UIApplicationDidReceiveMemoryWarningNotification, &UIApplication::sharedApplication(), std::nullopt});
}

void Device::expireBackgroundTask() { UIApplication::sharedApplication().expireBackgroundTasks(); }

std::shared_ptr<WKWebView> Device::mainWebView() const {
  for (const auto& scene : UIApplication::sharedApplication().connectedScenes()) {
    auto ws = std::dynamic_pointer_cast<UIWindowScene>(scene);
    if (!ws) continue;
    for (const auto& window : ws->windows()) {
      // Passes over windows at other levels or without a root view controller. The first window
      // that qualifies settles the search, whatever its view holds.
      if (window->windowLevel() != UIWindowLevelNormal || !window->rootViewController()) continue;
      return firstViewOfType<WKWebView>(window->rootViewController()->view());
    }
    // Reached when the first window scene has no qualifying window; later window scenes are not
    // searched.
    return nullptr;
  }
  return nullptr;
}

void Device::addCookie(const HTTPCookie& cookie, std::function<void()> stored) {
  WKWebsiteDataStore::defaultDataStore()->httpCookieStore().setCookie(cookie, std::move(stored));
}

void Device::postScriptMessage(WKWebView& webView, const std::string& channel, const Value& body, bool mainFrame) {
  WebDeviceControl::postScriptMessage(webView, channel, body, mainFrame);
}

}  // namespace platform
