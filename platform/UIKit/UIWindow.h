#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIKit/UIViewController.h"

namespace platform {

using UIWindowLevel = double;
constexpr UIWindowLevel UIWindowLevelNormal = 0;
constexpr UIWindowLevel UIWindowLevelAlert = 2000;

class UIScene;
class UIWindowScene;
class UISceneDelegate;

struct UISceneConfiguration {
  UISceneConfiguration(std::string name, std::string role) : name(std::move(name)), role(std::move(role)) {}
  template <class T>
  void setDelegateClass() {
    delegateClassName = demangledClassName(typeid(T));
    makeDelegate = [] { return std::static_pointer_cast<UISceneDelegate>(std::make_shared<T>()); };
  }
  std::string name;
  std::string role;
  std::string delegateClassName;
  std::function<std::shared_ptr<UISceneDelegate>()> makeDelegate;
};

inline const std::string UIWindowSceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";

struct UISceneSession {
  std::string role = UIWindowSceneSessionRoleApplication;
  std::shared_ptr<UISceneConfiguration> configuration;
};

struct UISceneConnectionOptions {};
struct UIOpenURLContext {
  std::string URL;
};
struct NSUserActivity {
  std::string activityType;
};

enum class UISceneActivationState : std::int64_t { Unattached = -1, ForegroundActive = 0, ForegroundInactive = 1, Background = 2 };

class UIScene : public UIResponder {
 public:
  std::shared_ptr<UISceneSession> session() const { return session_; }
  std::shared_ptr<UISceneDelegate> delegate() const { return delegate_; }
  UISceneActivationState activationState() const { return state_; }

  // Set by the platform when it connects the scene.
  void attach(std::shared_ptr<UISceneSession> session, std::shared_ptr<UISceneDelegate> delegate) {
    session_ = std::move(session);
    delegate_ = std::move(delegate);
  }
  void setActivationState(UISceneActivationState state) { state_ = state; }
  // Lets the delegate go, as when the platform discards a scene's delegate.
  void releaseDelegateForTesting() { delegate_.reset(); }

 private:
  std::shared_ptr<UISceneSession> session_;
  std::shared_ptr<UISceneDelegate> delegate_;
  UISceneActivationState state_ = UISceneActivationState::Unattached;
};

class UIWindow;

class UIWindowScene : public UIScene {
 public:
  // The scene's windows that are alive, in the order they were created.
  std::vector<std::shared_ptr<UIWindow>> windows() const;

 private:
  friend class UIWindow;
  std::vector<std::weak_ptr<UIWindow>> windows_;
};

class UIWindow : public UIView {
 public:
  static std::shared_ptr<UIWindow> initWithWindowScene(const std::shared_ptr<UIWindowScene>& scene);
  UIWindow() : UIView(UIScreenBounds) { UIView::setHidden(true); }
  // The key window going away, hidden or released, hands the key to the
  // scene's topmost visible window that remains.
  ~UIWindow() override;
  void setHidden(bool hidden) override;

  std::shared_ptr<UIWindowScene> windowScene() const { return scene_.lock(); }
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  void setRootViewController(const std::shared_ptr<UIViewController>& controller);
  UIWindowLevel windowLevel() const { return level_; }
  void setWindowLevel(UIWindowLevel level) {
    level_ = level;
    notifyUIViewObserver();
  }
  // Shows the window, makes it the key window and loads its root controller's view.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  void installRootView();
  std::weak_ptr<UIWindowScene> scene_;
  std::shared_ptr<UIViewController> root_;
  UIWindowLevel level_ = UIWindowLevelNormal;
};

// Every scene delegate event the platform may deliver; each has a default.
class UISceneDelegate : public UIResponder {
 public:
  virtual void sceneWillConnectToSession(const std::shared_ptr<UIScene>&, const std::shared_ptr<UISceneSession>&,
                                         const UISceneConnectionOptions&) {}
  virtual void sceneDidBecomeActive(const std::shared_ptr<UIScene>&) {}
  virtual void sceneWillResignActive(const std::shared_ptr<UIScene>&) {}
  virtual void sceneDidEnterBackground(const std::shared_ptr<UIScene>&) {}
  virtual void sceneWillEnterForeground(const std::shared_ptr<UIScene>&) {}
  virtual void sceneOpenURLContexts(const std::shared_ptr<UIScene>&, const std::vector<UIOpenURLContext>&) {}
  virtual void sceneContinueUserActivity(const std::shared_ptr<UIScene>&, const NSUserActivity&) {}
};

class UIWindowSceneDelegate : public UISceneDelegate {};

}  // namespace platform
