#pragma once
// What the login tests share: the backend's flag served for real on a loopback
// port of the test's own, a way to know that the polls sent so far have
// completed, and the main page the hand-off talks to.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/login/LoginBackend.h"
#include "App/login/QishuiOfficialLogin.h"
#include "Device/Device.h"
#include "Foundation/RunLoop.h"
#include "Foundation/URLSession.h"
#include "Shell/BridgeViewController.h"
#include "UIKit/UIApplication.h"
#include "WebKit/HeadlessWebEngine.h"
#include "tests/support/TestHome.h"

namespace tavro::testing {

// Bounds every real-time wait so a broken host fails a test instead of hanging it.
inline constexpr std::chrono::seconds kGenerousWait{30};
inline constexpr double kGenerousSeconds = 30;
inline constexpr double kPollInterval = 1.5;
inline constexpr platform::UIWindowLevel kOverlayLevel = platform::UIWindowLevelAlert + 1;
inline const std::string kHandOffPrefix = "window.__tavroQishuiSession && window.__tavroQishuiSession(";

// The backend's side of the flag, on a port of its own. The port is the
// server's from construction on: a bound socket that never listens holds it
// while the server does not, so a poll then finds nobody there, as it would
// before the backend is up.
class FlagServer {
 public:
  FlagServer() {
    reservation_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(reservation_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(reservation_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(reservation_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
    // One worker answers every request in turn; more are not needed and only
    // make the sanitizer report races inside the uninstrumented server library.
    server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server_.Get("/__qishui-open-flag", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kGenerousWait, [this] { return stopping_ || !holding_; });
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    server_.Get("/qishui-login/login.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>login</title>", "text/html");
    });
    // Runs once the answer has been written out.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      if (req.path != "/__qishui-open-flag") return;
      std::lock_guard lock(mutex_);
      ++served_;
      changed_.notify_all();
    });
    // One request per connection: idle keep-alive connections would hold stop() up.
    server_.set_keep_alive_max_count(1);
    server_.set_socket_options([](socket_t sock) {
      // Shares the port with the reservation, which never listens.
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  ~FlagServer() {
    stop();
    if (reservation_ >= 0) ::close(reservation_);
  }

  // Where the login is to look for this server.
  LoginBackend backend() const { return {"127.0.0.1", port_}; }

  bool start() {
    if (port_ == 0 || !server_.bind_to_port("127.0.0.1", port_)) return false;
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    return true;
  }
  bool running() const { return listener_.joinable(); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (listener_.joinable()) {
      server_.stop();
      listener_.join();
    }
  }

  void answer(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  // While held, flag requests get no answer; release() lets them all through.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  std::size_t served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }
  bool waitUntilServed(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerousWait, [&] { return served_ >= count; });
  }

 private:
  int reservation_ = -1;
  std::uint16_t port_ = 0;
  httplib::Server server_;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_ = "true";
  int status_ = 200;
  std::size_t served_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
};

// A request of our own through the shared session, to a server of our own.
// Sent after a poll's answer has left the server, it completes after the poll
// does: both complete on the session's one thread and the probe still needs a
// round trip. Its completion posts to the main queue behind whatever the poll's
// completion posted.
class SessionProbe {
 public:
  SessionProbe() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server_.Get("/probe", [](const httplib::Request&, httplib::Response& res) { res.set_content("probe", "text/plain"); });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~SessionProbe() {
    server_.stop();
    listener_.join();
  }

  // Waits, running the main queue, until the probe's completion has posted and
  // that post has run.
  bool roundTrip() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    send([done] { platform::DispatchQueue::main().async([done] { done->store(true); }); });
    return platform::RunLoop::main().runUntil([&] { return done->load(); }, kGenerousSeconds);
  }

  // Waits, without running the main queue, until the probe's completion has
  // run: what earlier completions posted is then queued and has not run yet.
  bool passedTheSessionThread() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    send([done] { done->set_value(); });
    return future.wait_for(kGenerousWait) == std::future_status::ready;
  }

 private:
  void send(std::function<void()> onCompletion) {
    platform::URLSession::sharedSession()
        .dataTaskWithURL("http://127.0.0.1:" + std::to_string(port_) + "/probe",
                         [onCompletion = std::move(onCompletion)](std::optional<std::string>, long,
                                                                  std::optional<platform::NSError>) { onCompletion(); })
        ->resume();
  }

  httplib::Server server_;
  std::thread listener_;
  int port_ = 0;
};

struct MainPage {
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<platform::WKWebView> webView;
};

inline std::vector<std::string> evaluatedScripts(const std::shared_ptr<platform::WKWebView>& webView) {
  return platform::HeadlessWebEngine::active()->evaluatedScripts(*webView);
}

// One test's host: a fresh home on the virtual clock, the flag server (not yet
// listening) that the login polls, and the probe.
struct LoginRig {
  LoginRig() { login().useBackendForTesting(flag.backend()); }

  TestHome home;
  FlagServer flag;
  SessionProbe probe;

  std::string loginPage() const { return flag.backend().loginPageURL(); }

  static QishuiOfficialLogin& login() { return *QishuiOfficialLogin::shared(); }
  static platform::RunLoop& loop() { return platform::RunLoop::main(); }

  static std::shared_ptr<platform::UIWindowScene> connectWindowScene() {
    return std::dynamic_pointer_cast<platform::UIWindowScene>(platform::Device::shared().connectScene(true));
  }

  // The shell's page: a normal-level window whose root is the bridge controller.
  static MainPage makeMainPage(const std::shared_ptr<platform::UIWindowScene>& scene) {
    auto bridge = std::make_shared<platform::BridgeViewController>();
    auto window = platform::UIWindow::initWithWindowScene(scene);
    window->setRootViewController(bridge);
    window->makeKeyAndVisible();
    return {window, bridge->webView()};
  }

  // Shown windows one level above the alert level, in every window scene.
  static std::vector<std::shared_ptr<platform::UIWindow>> overlays() {
    std::vector<std::shared_ptr<platform::UIWindow>> out;
    for (const auto& scene : platform::UIApplication::sharedApplication().connectedScenes())
      if (auto windowScene = std::dynamic_pointer_cast<platform::UIWindowScene>(scene))
        for (const auto& window : windowScene->windows())
          if (window->windowLevel() == kOverlayLevel && !window->isHidden()) out.push_back(window);
    return out;
  }

  static bool waitForOverlay() {
    return loop().runUntil([] { return !overlays().empty(); }, kGenerousSeconds);
  }

  // Returns once the first `polls` answers have been written and every poll
  // completion up to now has run, with what it posted to the main queue.
  void settle(std::size_t polls) {
    if (flag.running()) {
      EXPECT_TRUE(flag.waitUntilServed(polls)) << "the flag was not asked " << polls << " times";
    }
    EXPECT_TRUE(probe.roundTrip()) << "the URL session did not come back";
  }

  // The flag reads true, the watcher runs, and its first poll opens the overlay.
  std::shared_ptr<platform::UIWindow> openOverlay() {
    if (!flag.running()) {
      EXPECT_TRUE(flag.start()) << "the flag server did not start";
    }
    flag.answer("true");
    login().startWatching();
    loop().advance(kPollInterval);
    if (!waitForOverlay()) {
      ADD_FAILURE() << "no overlay after a true poll";
      return nullptr;
    }
    return overlays().front();
  }

  // The overlay's web view: the first subview of its root controller's view.
  static std::shared_ptr<platform::WKWebView> overlayWebView(const std::shared_ptr<platform::UIWindow>& overlay) {
    auto views = overlay->rootViewController()->view()->subviews();
    return views.empty() ? nullptr : std::dynamic_pointer_cast<platform::WKWebView>(views.front());
  }
};

}  // namespace tavro::testing
