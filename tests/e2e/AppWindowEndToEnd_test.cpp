// The app's window belongs to the app: tavro-host --gui under Xvfb, its page
// asked to go elsewhere the ways a page or a user can (a link, window.open, a
// new-window target, a local file), beside a local server standing for
// another site. Addresses of other origins reach the desktop's handler for
// their scheme (a stub here, set as the default in the test's own XDG
// folders), and nothing from elsewhere reaches the native bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;

constexpr int kElsewherePort = 8099;
const std::string kElsewhere = "http://127.0.0.1:" + std::to_string(kElsewherePort);

// Another site: its page would post to the bridge if it were ever shown.
struct Elsewhere {
  Elsewhere() {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      paths.push_back(request.path);
      response.set_content(
          "<!doctype html><title>elsewhere</title><script>"
          "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavroPlayback &&"
          " window.webkit.messageHandlers.tavroPlayback.postMessage({title: 'INJECTED BY EXTERNAL SITE', playing: true});"
          "</script>",
          "text/html");
    });
    bound = server.bind_to_port("127.0.0.1", kElsewherePort);
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Elsewhere() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  bool bound = false;
  std::thread thread;
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex);
    return paths;
  }
  std::mutex mutex;
  std::vector<std::string> paths;
};

// The desktop's default handler for http, https and mailto: a script that
// notes each URL it is given and its own process, then stays, as a browser
// the user goes on using would.
struct StubHandler {
  explicit StubHandler(const std::string& root) : opened(root + "/opened") {
    auto data = root + "/data", config = root + "/config";
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(config);
    auto script = root + "/open-url.sh";
    testing::writeFile(script, "#!/bin/sh\nprintf '%s %s\\n' \"$$\" \"$1\" >> '" + opened + "'\nexec sleep 120\n");
    ::chmod(script.c_str(), 0755);
    testing::writeFile(data + "/applications/tavro-test-opener.desktop",
                       "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script +
                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    testing::writeFile(config + "/mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/http=tavro-test-opener.desktop\n"
                       "x-scheme-handler/https=tavro-test-opener.desktop\n"
                       "x-scheme-handler/mailto=tavro-test-opener.desktop\n");
    environment = {"XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config};
  }
  // The URLs the handler was given, in order.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& line : testing::readLines(opened)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  // The handler's processes that are still running.
  std::vector<pid_t> running() const {
    std::vector<pid_t> out;
    for (const auto& line : testing::readLines(opened)) {
      pid_t pid = std::stoi(line.substr(0, line.find(' ')));
      if (::kill(pid, 0) == 0) out.push_back(pid);
    }
    return out;
  }
  ~StubHandler() {
    for (pid_t pid : running()) ::kill(pid, SIGKILL);
  }
  std::string opened;
  std::vector<std::string> environment;
};

struct AppWindow {
  explicit AppWindow(const std::vector<std::string>& environment)
      : home(testing::makeTemporaryDirectory("tavro-window")),
        host(home, {"--gui"}, environment, {"xvfb-run", "-a", "dbus-run-session", "--"}) {}

  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  bool evalIsTrue(const std::string& script) { return eval(script) == Json(true); }
  void waitUntilReady() {
    ASSERT_TRUE(eventually(
        [&] { return testing::countWithPrefix(testing::logMessagesIn(home, "tavro-playback.log"), "keeper installed") == 1; },
        30));
    ASSERT_TRUE(eventually([&] { return evalIsTrue("document.readyState === 'complete' && !!window.tavrum"); }, 20));
  }
  std::vector<std::string> systemLog() { return testing::readLines(host.standardErrorPath()); }
  bool logged(const std::string& line) {
    auto lines = systemLog();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string home;
  HostProcess host;
};

TEST(AppWindowEndToEnd, OtherAddressesGoToTheDesktopAndTheWindowKeepsTheApp) {
  if (!testing::onPath("xvfb-run") || !testing::onPath("dbus-run-session"))
    GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed";
  Elsewhere elsewhere;
  ASSERT_TRUE(elsewhere.bound);
  StubHandler handler(testing::makeTemporaryDirectory("tavro-opener"));
  AppWindow window(handler.environment);
  window.waitUntilReady();
  ASSERT_TRUE(window.evalIsTrue("(window.__tavroTestMark = true)"));

  struct Case {
    std::string how;  // a console line that makes the page go there
    std::string url;
  };
  const std::vector<Case> cases = {
      {"web navigate " + kElsewhere + "/link?q=1", kElsewhere + "/link?q=1"},
      {"web navigate " + kElsewhere + "/blank newwindow", kElsewhere + "/blank"},
      {"web eval window.open('" + kElsewhere + "/opened'), 0", kElsewhere + "/opened"},
      {"web eval setTimeout(() => window.open('https://example.test/later'), 0), 0", "https://example.test/later"},
      {"web navigate mailto:someone@example.test", "mailto:someone@example.test"},
      // The page's own script: WebKit may fetch it before the window stops it, but never shows it.
      {"web eval location.href = '" + kElsewhere + "/scripted', 0", kElsewhere + "/scripted"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(window.host.command(c.how).ok);
    expected.push_back(c.url);
    EXPECT_TRUE(eventually([&] { return handler.urls() == expected; }, 10))
        << "the desktop's handler was given: " << ::testing::PrintToString(handler.urls());
    // The same document: not reloaded, not replaced.
    EXPECT_TRUE(window.evalIsTrue("window.__tavroTestMark === true && location.origin === 'tavro-app://localhost'"));
  }
  EXPECT_EQ(window.host.command("web opened").output, expected);
  for (const auto& path : elsewhere.requested()) EXPECT_EQ(path, "/scripted") << "the window fetched the other site";
  EXPECT_TRUE(window.logged("Tavro: platform: opened " + kElsewhere + " outside the app"));
  EXPECT_TRUE(window.logged("Tavro: platform: opened mailto: outside the app"));
  for (const auto& line : window.systemLog()) EXPECT_THAT(line, Not(HasSubstr("q=1 outside")));

  // A local file (what a dropped song becomes) is refused; nothing is opened.
  auto song = window.home + "/one.mp3";
  testing::writeFile(song, "not really a song");
  ASSERT_TRUE(window.host.command("web navigate file://" + song + " -1").ok);
  EXPECT_TRUE(eventually([&] { return window.logged("Tavro: platform: a file: address is not shown in the app's window"); }, 10));
  EXPECT_TRUE(window.evalIsTrue("window.__tavroTestMark === true && location.origin === 'tavro-app://localhost'"));

  // The app's own page asked for in a new window comes into this one.
  ASSERT_TRUE(window.host.command("web eval window.open('index.html?again'), 0").ok);
  EXPECT_TRUE(eventually(
      [&] { return window.evalIsTrue("location.search === '?again' && window.__tavroTestMark === undefined"); }, 20));
  EXPECT_EQ(handler.urls(), expected);

  auto snapshot = window.host.command("defaults get tavro.native.playback.snapshot.v1");
  for (const auto& line : snapshot.output) EXPECT_THAT(line, Not(HasSubstr("INJECTED")));
  EXPECT_EQ(window.host.finish(), 0);
  // Started through an intermediate process, the handler is not the host's
  // child, so closing the app does not close what it opened.
  EXPECT_EQ(handler.running().size(), expected.size());
}

// What the app's documents get, and what any other document does not: the
// bridge, the stored globals, the backend's token, the host's evaluations.
TEST(AppWindowEndToEnd, OnlyTheAppsDocumentsGetTheBridgeTheTokenAndTheSession) {
  if (!testing::onPath("xvfb-run") || !testing::onPath("dbus-run-session"))
    GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed";
  AppWindow window({});
  window.waitUntilReady();
  // The stored globals reach documents loaded after the keeper came.
  ASSERT_TRUE(window.evalIsTrue("(window.__tavroTestMark = true)"));
  ASSERT_TRUE(window.host.command("web navigate tavro-app://localhost/index.html 3").ok);
  ASSERT_TRUE(eventually(
      [&] { return window.evalIsTrue("window.__tavroTestMark === undefined && document.readyState === 'complete'"); }, 20));
  EXPECT_TRUE(window.evalIsTrue("typeof window.webkit.messageHandlers.tavroPlayback.postMessage === 'function'"));
  EXPECT_TRUE(window.evalIsTrue("/^[0-9a-f]{32}$/.test(window.tavro.backendToken)"));
  EXPECT_TRUE(window.evalIsTrue("typeof window.__TAVRO_NATIVE_SNAPSHOT === 'object'"));

  // A file the app does not have is "not there", not "broken".
  EXPECT_EQ(window.eval("(() => { const x = new XMLHttpRequest(); x.open('GET', 'missing.html', false); x.send(); "
                        "return x.status; })()"),
            Json(404));
  ASSERT_TRUE(window.evalIsTrue("(fetch('missing.html').then((r) => { window.__missing = r.status; }, "
                                "(e) => { window.__missing = String(e); }), true)"));
  EXPECT_TRUE(eventually([&] { return window.eval("window.__missing") == Json(404); }, 10))
      << window.eval("window.__missing").value_or(Json("no answer")).dump();

  // about:blank may be shown, but it is no app document.
  ASSERT_TRUE(window.host.command("web navigate about:blank -1").ok);
  ASSERT_TRUE(eventually([&] { return window.eval("location.href") == Json("about:blank"); }, 20));
  EXPECT_TRUE(window.evalIsTrue("!window.webkit || !window.webkit.messageHandlers || "
                                "!window.webkit.messageHandlers.tavroPlayback"));
  EXPECT_TRUE(window.evalIsTrue("window.tavro === undefined && window.__TAVRO_NATIVE_SNAPSHOT === undefined"));

  // A session hand-off due now is not evaluated in it: said once, without the session.
  window.eval("window.__tavroQishuiSession = (h) => { window.__gotSession = h; }");
  {
    httplib::Client backend("127.0.0.1", 3213);
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(backend.Post("/__qishui-open-flag/raise")); }, 15));
  }
  ASSERT_TRUE(eventually(
      [&] {
        auto dump = window.host.command("ui dump").output;
        return std::find(dump.begin(), dump.end(), "window level=2001 hidden=false key=true root=UIViewController") !=
               dump.end();
      },
      15));
  ASSERT_TRUE(window.host.command("cookie add sessionid s3cr3t-s3ss10n .qishui.test").ok);
  EXPECT_TRUE(eventually(
      [&] { return window.logged("Tavro: login: the session was not handed over: the main view does not show the app"); },
      15));
  EXPECT_TRUE(window.evalIsTrue("window.__gotSession === undefined"));
  EXPECT_EQ(window.host.finish(), 0);
  for (const auto& line : window.systemLog()) EXPECT_THAT(line, Not(HasSubstr("s3cr3t-s3ss10n")));
}

}  // namespace
}  // namespace tavro
