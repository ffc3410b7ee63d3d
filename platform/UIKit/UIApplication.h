#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "UIKit/UIWindow.h"

namespace platform {

enum class UIApplicationState : std::int64_t { Active = 0, Inactive = 1, Background = 2 };

using UIBackgroundTaskIdentifier = std::uint64_t;
constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

inline const std::string UIApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

class UIApplication;

// What holds the machine awake for a background task, on a platform where
// something must (the desktop's power manager). Told on the main thread, of
// each granted task's beginning once and of its end (or expiry) once.
class BackgroundTaskHolder {
 public:
  virtual ~BackgroundTaskHolder() = default;
  virtual void taskBegan(std::uint64_t identifier, const std::string& name) = 0;
  virtual void taskEnded(std::uint64_t identifier) = 0;
};

// What opens a URL outside the application (on the desktop, the default
// handler for the URL's scheme). Called on the main thread; a failure says
// why not.
class URLOpener {
 public:
  virtual ~URLOpener() = default;
  virtual Result<void> openOutside(const std::string& url) = 0;
};

// Every application delegate event the platform may deliver; each has a default.
class UIApplicationDelegate : public virtual NSObject {
 public:
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&, const std::map<std::string, std::string>&) {
    return true;
  }
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}
  virtual std::shared_ptr<UISceneConfiguration> configurationForConnectingSceneSession(
      UIApplication&, const std::shared_ptr<UISceneSession>& session, const UISceneConnectionOptions&) {
    return std::make_shared<UISceneConfiguration>("Default Configuration", session->role);
  }
};

class UIApplication : public UIResponder {
 public:
  static UIApplication& sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
  // In the order the scenes were connected.
  std::vector<std::shared_ptr<UIScene>> connectedScenes() const { return scenes_; }
  UIApplicationState applicationState() const { return state_; }
  // The windows of every window scene, scene by scene.
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }

  // The identifier, or UIBackgroundTaskInvalid when the device refuses. The
  // expiration handler runs on the main thread when the device says time is up.
  UIBackgroundTaskIdentifier beginBackgroundTaskWithName(const std::string& name, std::function<void()> expirationHandler);
  void endBackgroundTask(UIBackgroundTaskIdentifier identifier);

  // Hands `url` to the system to open outside the application; the completion
  // (main thread) says whether something took it. Every URL handed out is
  // kept, oldest first, and one system-log line names its scheme and host.
  void openURL(const std::string& url, std::function<void(bool opened)> completion = {});
  const std::vector<std::string>& openedURLs() const { return opened_; }

  // The platform's own side, driven by the simulated device.
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  void addConnectedScene(const std::shared_ptr<UIScene>& scene) { scenes_.push_back(scene); }
  void setApplicationState(UIApplicationState state) { state_ = state; }
  void setKeyWindow(const std::shared_ptr<UIWindow>& window) {
    keyWindow_ = window;
    keyWindowAddress_ = window.get();
  }
  // Also while the key window is being destroyed, when keyWindow() is already empty.
  bool keyWindowIs(const UIWindow* window) const { return window && keyWindowAddress_ == window; }
  void setRefusesBackgroundTasks(bool refuse) { refuseTasks_ = refuse; }
  void setBackgroundTaskHolder(std::shared_ptr<BackgroundTaskHolder> holder) { taskHolder_ = std::move(holder); }
  // Without one, a URL handed out is only recorded (the simulated device).
  void setURLOpener(std::shared_ptr<URLOpener> opener) { opener_ = std::move(opener); }
  struct BackgroundTask {
    UIBackgroundTaskIdentifier identifier;
    std::string name;
    std::function<void()> expirationHandler;
    bool holdingMachine = true;  // false once expired: the holder has let go
  };
  const std::vector<BackgroundTask>& backgroundTasks() const { return tasks_; }
  // Runs the expiration handler of every task still held. An expired task holds
  // the machine no longer, even when its handler does not end it.
  void expireBackgroundTasks();

 private:
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::vector<std::shared_ptr<UIScene>> scenes_;
  UIApplicationState state_ = UIApplicationState::Inactive;
  std::weak_ptr<UIWindow> keyWindow_;
  const UIWindow* keyWindowAddress_ = nullptr;
  bool refuseTasks_ = false;
  std::shared_ptr<BackgroundTaskHolder> taskHolder_;
  UIBackgroundTaskIdentifier nextTask_ = 1;
  std::vector<BackgroundTask> tasks_;
  std::shared_ptr<URLOpener> opener_;
  std::vector<std::string> opened_;

  void letGo(BackgroundTask& task);
};

}  // namespace platform
