// The host's real-browser tests: tavro-host --gui under Xvfb with the real
// web engine, the bundled page running its own scripts, driven through the
// device console and read back with `web eval`. Skipped where xvfb-run is
// missing.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SpawningBackend.h"
#include "tests/support/TestHome.h"
#include "platform/WebKitGTK/WindowSize.h"

extern char** environ;

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;

using testing::onPath;

#define REQUIRE_XVFB()                                                        \
  if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed"

std::vector<std::string> messages(const std::string& home, const std::string& file) {
  return testing::logMessagesIn(home, file);
}

std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  return testing::countWithPrefix(lines, prefix);
}

// This host's own backend listens (it logs so in the home), and answers.
bool backendAnswers(const std::string& home, std::size_t startsBefore) {
  if (testing::readLines(home + "/Documents/tavro-backend.log").size() <= startsBefore) return false;
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  return static_cast<bool>(client.Get("/__qishui-open-flag"));
}

// A display of its own, and a session bus of its own that ends with the host
// (with whatever the bus started for it, such as the accessibility bus).
const std::vector<std::string> kDesktopLauncher = {"xvfb-run", "-a", "dbus-run-session", "--"};

// The host on a display of its own. A home may be used again: the lines of
// earlier runs are already in its logs.
struct Desktop {
  explicit Desktop(const std::string& home, const std::vector<std::string>& extraArguments = {})
      : home(home),
        keepersBefore(count(messages(home, "tavro-playback.log"), "keeper installed")),
        guardsBefore(count(messages(home, "tavro-back-guard.log"), "guard installed")),
        backendStartsBefore(testing::readLines(home + "/Documents/tavro-backend.log").size()),
        host(home, withGui(extraArguments), {}, kDesktopLauncher) {}

  static std::vector<std::string> withGui(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--gui");
    return arguments;
  }

  // The page's answer to a one-line script, as JSON; nothing when it failed.
  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  bool evalIsTrue(const std::string& script) { return eval(script) == Json(true); }

  std::optional<Json> defaults(const std::string& key) {
    auto answer = host.command("defaults get " + key);
    if (!answer.ok || answer.output.size() != 1 || answer.output[0] == "nil") return std::nullopt;
    return Json::parse(answer.output[0], nullptr, false);
  }

  std::vector<std::string> dump() { return host.command("ui dump").output; }

  // What the player page shows, for waiting on it and for saying what it
  // showed when the wait ran out.
  Json pageState() {
    return eval("(() => { const a = document.getElementById('audio'), play = document.getElementById('play'); "
                "return {readyState: document.readyState, tavrum: !!window.tavrum, "
                "tracks: document.querySelectorAll('#tracks li').length, playDisabled: play ? play.disabled : null, "
                "status: (document.getElementById('status') || {}).textContent, "
                "audio: a ? {paused: a.paused, readyState: a.readyState, error: a.error && a.error.code} : null}; })()")
        .value_or(Json("no answer from the page"));
  }

  // The keeper and the guard are on the main web view, and its page has run
  // and shows the track list: until the list is in, the page keeps Play
  // disabled, and a click on it does nothing.
  void waitUntilReady() {
    ASSERT_TRUE(eventually(
        [&] { return count(messages(home, "tavro-playback.log"), "keeper installed") == keepersBefore + 1; }, 30));
    ASSERT_TRUE(eventually(
        [&] { return count(messages(home, "tavro-back-guard.log"), "guard installed") == guardsBefore + 1; }, 10));
    Json seen;
    ASSERT_TRUE(eventually(
        [&] {
          seen = pageState();
          return seen.is_object() && seen["readyState"] == "complete" && seen["tavrum"] == true &&
                 seen["tracks"].is_number() && seen["tracks"] > 0 && seen["playDisabled"] == false;
        },
        30))
        << "the page as last seen: " << seen.dump();
  }

  // Marks the document shown now, then waits for another one to be shown.
  template <class Action>
  bool reloadsAfter(Action action) {
    if (!evalIsTrue("(window.__tavroTestMark = true)")) return false;
    action();
    return eventually(
        [&] { return evalIsTrue("window.__tavroTestMark === undefined && document.readyState === 'complete'"); }, 20);
  }

  std::string home;
  std::size_t keepersBefore, guardsBefore, backendStartsBefore;
  bool backendUp() {
    return eventually([&] { return backendAnswers(home, backendStartsBefore); }, 15);
  }
  HostProcess host;
};

const char kOverlayShown[] = "window level=2001 hidden=false key=true root=UIViewController";

bool overlayShown(Desktop& desktop) {
  auto lines = desktop.dump();
  return std::find(lines.begin(), lines.end(), kOverlayShown) != lines.end();
}

void setFlag(const std::string& action) {
  httplib::Client client("127.0.0.1", 3213);
  ASSERT_TRUE(client.Post("/__qishui-open-flag/" + action));
}

// A screenshot kept as a build artefact; checks it shows the whole window
// and is not one flat colour.
void screenshot(Desktop& desktop, const std::string& name) {
  std::filesystem::create_directories(TAVRO_ARTIFACT_DIR);
  std::string path = std::string(TAVRO_ARTIFACT_DIR) + "/" + name;
  auto answer = desktop.host.command("ui screenshot " + path, 20);
  ASSERT_TRUE(answer.ok) << answer.error;
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  // The first window of a fresh home.
  EXPECT_EQ(gdk_pixbuf_get_width(image), platform::kFirstWindowSize.width);
  EXPECT_EQ(gdk_pixbuf_get_height(image), platform::kFirstWindowSize.height);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  bool varied = false;
  for (int y = 0; y < gdk_pixbuf_get_height(image) && !varied; y += 4)
    for (int x = 0; x < gdk_pixbuf_get_width(image) && !varied; x += 4)
      varied = std::memcmp(pixels, pixels + y * stride + x * channels, 3) != 0;
  EXPECT_TRUE(varied) << name << " is one flat colour";
  g_object_unref(image);
}

std::size_t countIn(const Json& list, const Json& item) {
  return list.is_array() ? static_cast<std::size_t>(std::count(list.begin(), list.end(), item)) : 0;
}

TEST(DesktopEndToEnd, SayWhichPlatformRunsAndShowTheBridgesPage) {
  REQUIRE_XVFB();
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  // The page fills the first window.
  EXPECT_THAT(desktop.dump(), Contains("  WKWebView frame=0,0," + std::to_string(platform::kFirstWindowSize.width) + "," +
                                       std::to_string(platform::kFirstWindowSize.height) +
                                       " url=tavro-app://localhost/index.html gestures=off"));
  EXPECT_EQ(desktop.eval("location.href"), Json("tavro-app://localhost/index.html"));
  // A listener's run: no developer panel.
  EXPECT_EQ(desktop.eval("[window.tavro.devtools === undefined, document.getElementById('host-panel').hidden]"),
            Json::array({true, true}));
  EXPECT_EQ(desktop.host.finish(), 0);
  auto log = testing::readLines(desktop.host.standardErrorPath());
  EXPECT_THAT(log, Contains("Tavro: platform: GUI (WebKitGTK)"));
  EXPECT_THAT(log, Not(Contains("Tavro: platform: headless")));
}

// A session bus where no accessibility bus runs: the page loads and is
// scripted, and neither GTK nor the web engine has one started (the bus
// launcher and the registry would be processes of the session, below the
// launcher).
TEST(DesktopEndToEnd, NoAccessibilityBusIsStartedWhereNoneRuns) {
  REQUIRE_XVFB();
  if (!onPath("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  EXPECT_EQ(desktop.eval("1 + 1"), Json(2));
  for (pid_t p : testing::descendantsOf(desktop.host.pid()))
    EXPECT_NE(testing::commandName(p).rfind("at-spi", 0), 0u) << testing::commandName(p) << " " << p;
  EXPECT_EQ(desktop.host.finish(), 0);
}

// The tavro-host below a launcher, once it runs.
std::optional<pid_t> hostBelow(pid_t launcher) {
  for (pid_t pid : testing::descendantsOf(launcher))
    if (testing::commandName(pid) == "tavro-host") return pid;
  return std::nullopt;
}

// A machine without a GPU: the page is up and painted, and the host's own
// process has mapped no GL driver (and so not the software rasterizer's
// compiler), which only the web process needs there.
TEST(DesktopEndToEnd, WithoutAGPUTheHostsOwnProcessMapsNoGLDriver) {
  REQUIRE_XVFB();
  std::error_code noDevices;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", noDevices))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) GTEST_SKIP() << "this machine has a GPU";
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  screenshot(desktop, "desktop-without-gpu.png");
  auto host = hostBelow(desktop.host.pid());
  ASSERT_TRUE(host);
  auto maps = testing::readLines("/proc/" + std::to_string(*host) + "/maps");
  ASSERT_THAT(maps, Contains(HasSubstr("libwebkit2gtk"))) << "the maps do not show the engine, so they show nothing";
  for (const auto& line : maps)
    for (const char* gl : {"libLLVM", "_dri.so", "libgallium", "libEGL_mesa"}) EXPECT_THAT(line, Not(HasSubstr(gl)));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// The page's own Play button posts a snapshot that lands in the defaults; the
// content process dies and the page is reloaded. A second run finds all of it
// again: the page's first script reads the snapshot and the termination time
// injected at document start, and the session cookie is still in the store.
TEST(DesktopEndToEnd, SnapshotsTerminationAndTheSessionCookieOutliveARestart) {
  REQUIRE_XVFB();
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Json termination;
  {
    Desktop desktop(home);
    ASSERT_NO_FATAL_FAILURE(desktop.waitUntilReady());
    ASSERT_TRUE(desktop.evalIsTrue("(document.getElementById('play').click(), true)"));
    ASSERT_TRUE(eventually([&] { return desktop.defaults("tavro.native.playback.lastPlaying.v1").has_value(); }, 10))
        << "no playing snapshot stored; the page shows " << desktop.pageState().dump();
    auto snapshot = *desktop.defaults("tavro.native.playback.snapshot.v1");
    EXPECT_EQ(snapshot["trackKey"], "generated:arpeggio");
    EXPECT_EQ(snapshot["title"], "Generated arpeggio");
    EXPECT_EQ(snapshot["view"], "player");
    EXPECT_TRUE(snapshot["at"].is_number());
    EXPECT_EQ(snapshot.size(), 7u);

    EXPECT_TRUE(desktop.reloadsAfter([&] { EXPECT_TRUE(desktop.host.command("web terminate").ok); }));
    EXPECT_THAT(messages(home, "tavro-back-guard.log"), Contains("webContentProcessDidTerminate -> reload"));
    auto stored = desktop.defaults("tavro.lastWebContentTermination");
    ASSERT_TRUE(stored && stored->is_number());
    termination = *stored;
    EXPECT_TRUE(desktop.host.command("cookie add sessionid kept-across-runs .qishui.com").ok);
    EXPECT_EQ(desktop.host.finish(), 0);
  }
  Desktop desktop(home);
  ASSERT_NO_FATAL_FAILURE(desktop.waitUntilReady());
  // The keeper and the guard fixed their scripts when installed; the next
  // document runs them before its own.
  ASSERT_TRUE(desktop.reloadsAfter([&] { EXPECT_TRUE(desktop.host.command("web terminate").ok); }));
  auto injected = desktop.eval("window.__TAVRO_NATIVE_SNAPSHOT");
  ASSERT_TRUE(injected && injected->is_object());
  EXPECT_EQ((*injected)["trackKey"], "generated:arpeggio");
  EXPECT_EQ(desktop.eval("window.__TAVRO_NATIVE_LAST_PLAYING.trackKey"), Json("generated:arpeggio"));
  EXPECT_EQ(desktop.eval("window.__TAVRO_LAST_WC_TERMINATION"), termination);
  auto shown = desktop.eval("document.getElementById('native').textContent");
  ASSERT_TRUE(shown && shown->is_string());
  EXPECT_THAT(shown->get<std::string>(), HasSubstr("__TAVRO_NATIVE_SNAPSHOT"));
  EXPECT_THAT(shown->get<std::string>(), HasSubstr("generated:arpeggio"));
  EXPECT_THAT(shown->get<std::string>(), HasSubstr("__TAVRO_LAST_WC_TERMINATION"));

  ASSERT_TRUE(desktop.backendUp()) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  setFlag("raise");
  ASSERT_TRUE(eventually([&] { return overlayShown(desktop); }, 10));
  setFlag("lower");
  std::string header = "sessionid=kept-across-runs";
  EXPECT_TRUE(eventually(
      [&] {
        auto received = desktop.eval("window.__tavroReceived");
        return received && countIn(*received, Json{{"kind", "session"}, {"length", header.size()}}) == 1;
      },
      10));
  EXPECT_TRUE(eventually([&] { return !overlayShown(desktop); }, 5));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// Headphones going away pause the real page; a Qishui login shows the
// overlay above the page and hands the session over once its cookie appears.
TEST(DesktopEndToEnd, ThePageIsPausedAndReceivesTheSessionFromTheLoginOverlay) {
  REQUIRE_XVFB();
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  screenshot(desktop, "desktop-main-page.png");

  EXPECT_TRUE(desktop.host.command("audio route-change 2").ok);
  EXPECT_TRUE(eventually(
      [&] {
        auto received = desktop.eval("window.__tavroReceived");
        return received && countIn(*received, Json{{"kind", "pause"}}) == 1;
      },
      10));

  ASSERT_TRUE(desktop.backendUp()) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  setFlag("raise");
  ASSERT_TRUE(eventually([&] { return overlayShown(desktop); }, 10));
  setFlag("lower");
  ASSERT_TRUE(eventually(
      [&] {
        return std::ranges::any_of(desktop.dump(), [](const std::string& line) {
          return line.find("url=http://127.0.0.1:3213/qishui-login/login.html") != std::string::npos;
        });
      },
      10));
  screenshot(desktop, "desktop-login-overlay.png");

  EXPECT_TRUE(desktop.host.command("cookie add sessionid s3ssion .qishui.com").ok);
  EXPECT_TRUE(eventually([&] { return !overlayShown(desktop); }, 5));
  // The overlay may close before the page's script has run: wait for it.
  const Json session{{"kind", "session"}, {"length", std::string("sessionid=s3ssion").size()}};
  EXPECT_TRUE(eventually(
      [&] {
        auto received = desktop.eval("window.__tavroReceived");
        return received && countIn(*received, session) >= 1;
      },
      5));
  auto received = desktop.eval("window.__tavroReceived");
  ASSERT_TRUE(received);
  EXPECT_EQ(countIn(*received, session), 1u);
  EXPECT_EQ(desktop.host.finish(), 0);
  for (const auto& line : testing::readLines(desktop.host.standardErrorPath())) EXPECT_EQ(line.find("s3ss"), std::string::npos);
}

// The overlay's close button is a real desktop button: tapping it runs the
// overlay's action.
TEST(DesktopEndToEnd, TheOverlaysCloseButtonClosesIt) {
  REQUIRE_XVFB();
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  ASSERT_TRUE(desktop.backendUp()) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  setFlag("raise");
  ASSERT_TRUE(eventually([&] { return overlayShown(desktop); }, 10));
  setFlag("lower");
  EXPECT_THAT(desktop.dump(), Contains(HasSubstr("UIButton frame=16,56,88,40 title=关闭")));
  EXPECT_TRUE(desktop.host.command("ui tap 关闭").ok);
  EXPECT_FALSE(overlayShown(desktop));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// Links, forms, history moves and reloads made by the page itself reach the
// guard with WebKit's own navigation types.
TEST(DesktopEndToEnd, NavigationsClickedInThePageReachTheGuardWithTheirTypes) {
  REQUIRE_XVFB();
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  const std::string page = "tavro-app://localhost/index.html";
  auto goesTo = [&](const std::string& script, const std::string& url) {
    EXPECT_TRUE(desktop.evalIsTrue("(" + script + ", true)"));
    return eventually(
        [&] { return desktop.evalIsTrue("document.readyState === 'complete' && location.href === '" + url + "'"); }, 20);
  };
  EXPECT_TRUE(goesTo("(() => { const a = document.createElement('a'); a.href = '" + page +
                         "?link'; document.body.appendChild(a); a.click(); })()",
                     page + "?link"));
  EXPECT_TRUE(goesTo("(() => { const f = document.createElement('form'); f.action = '" + page +
                         "'; f.method = 'get'; document.body.appendChild(f); f.submit(); })()",
                     page + "?"));
  EXPECT_TRUE(goesTo("history.back()", page + "?link"));
  EXPECT_TRUE(desktop.reloadsAfter([&] { EXPECT_TRUE(desktop.evalIsTrue("(location.reload(), true)")); }));
  EXPECT_TRUE(desktop.evalIsTrue("(location.hash = 'moved', true)"));

  EXPECT_TRUE(eventually(
      [&] { return count(messages(home, "tavro-back-guard.log"), "nav type=-1 main=true url=" + page + "?link#moved") == 1; },
      5));
  auto guard = messages(home, "tavro-back-guard.log");
  EXPECT_THAT(guard, Contains("nav type=0 main=true url=" + page + "?link current=" + page +
                              " backN=0 forwardN=0 backTop=nil"));
  EXPECT_THAT(guard, Contains("nav type=1 main=true url=" + page + "? current=" + page +
                              "?link backN=1 forwardN=0 backTop=" + page));
  // WebKit has moved its list to the item when it asks about a history move.
  EXPECT_THAT(guard, Contains("nav type=2 main=true url=" + page + "?link current=" + page +
                              "?link backN=1 forwardN=1 backTop=" + page));
  EXPECT_THAT(guard, Contains("observed backForward nav: " + page + "?link"));
  EXPECT_THAT(guard, Contains("nav type=3 main=true url=" + page + "?link current=" + page +
                              "?link backN=1 forwardN=1 backTop=" + page));
  EXPECT_THAT(guard, Contains("nav type=-1 main=true url=" + page + "?link#moved current=" + page +
                              "?link backN=1 forwardN=1 backTop=" + page));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// A frame from another origin tries every way in to the snapshot channel; the
// channel stays shut to it, while the main frame's post a moment later is kept.
TEST(DesktopEndToEnd, ACrossOriginSubframeCannotGetASnapshotStored) {
  REQUIRE_XVFB();
  httplib::Server frameServer;
  frameServer.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"(<!DOCTYPE html><script>
const snapshot = { at: 1, position: 2, playing: true, trackKey: 'from-the-frame', view: 'v', title: 't', artist: 'a' };
const tried = [];
const attempt = (name, action) => { try { action(); tried.push(name + ':ran'); } catch (e) { tried.push(name + ':' + e.name); } };
attempt('own', () => window.webkit.messageHandlers.tavroPlayback.postMessage(snapshot));
attempt('parent', () => parent.webkit.messageHandlers.tavroPlayback.postMessage(snapshot));
attempt('parentEvent', () => parent.document.dispatchEvent(new CustomEvent('tavro-script-message',
  { detail: JSON.stringify(['tavroPlayback', snapshot]) })));
attempt('ownEvent', () => document.dispatchEvent(new CustomEvent('tavro-script-message',
  { detail: JSON.stringify(['tavroPlayback', snapshot]) })));
parent.postMessage({ tried, webkit: typeof window.webkit }, '*');
</script>)",
                         "text/html");
  });
  int port = frameServer.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { frameServer.listen_after_bind(); });
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{frameServer, serving};

  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home);
  desktop.waitUntilReady();
  std::string frame = "http://127.0.0.1:" + std::to_string(port) + "/frame.html";
  ASSERT_TRUE(desktop.evalIsTrue("(window.addEventListener('message', (e) => { window.__frameReport = e.data; }), "
                                 "document.body.appendChild(Object.assign(document.createElement('iframe'), { src: '" +
                                 frame + "' })), true)"));
  ASSERT_TRUE(eventually([&] { return desktop.evalIsTrue("window.__frameReport !== undefined"); }, 20));
  auto report = desktop.eval("window.__frameReport");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["webkit"], "undefined");
  EXPECT_EQ((*report)["tried"], Json({"own:TypeError", "parent:SecurityError", "parentEvent:SecurityError", "ownEvent:ran"}));

  EXPECT_TRUE(desktop.evalIsTrue("(window.webkit.messageHandlers.tavroPlayback.postMessage({ at: 5, position: 0, "
                                 "playing: false, trackKey: 'from-the-page' }), true)"));
  ASSERT_TRUE(eventually([&] { return desktop.defaults("tavro.native.playback.snapshot.v1").has_value(); }, 10));
  EXPECT_EQ((*desktop.defaults("tavro.native.playback.snapshot.v1"))["trackKey"], "from-the-page");
  EXPECT_FALSE(desktop.defaults("tavro.native.playback.lastPlaying.v1"));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// What the host below the launcher has in its environment under `name`.
std::string environmentOf(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0'))
    if (entry.rfind(name + "=", 0) == 0) return entry;
  return {};
}

struct Finished {
  int status = -1;  // -1: still running after the time allowed
  std::vector<std::string> stdoutLines, stderrLines;
};

// Runs the host to its end with `environment` added, output to files.
Finished runHostToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      double seconds) {
  auto dir = testing::makeTemporaryDirectory("tavro-second");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args{TAVRO_HOST_BINARY};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = environment;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Finished finished;
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      finished.status = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  finished.stdoutLines = testing::readLines(dir + "/out");
  // The toolkit's accessibility bridge may warn that the session's
  // accessibility bus answered too slowly (a loaded machine); that is the
  // desktop's, not the host's, and says nothing about the hand-over.
  for (auto& line : testing::readLines(dir + "/err"))
    if (!line.empty() && line.find("): dbind-WARNING **: ") == std::string::npos)
      finished.stderrLines.push_back(std::move(line));
  return finished;
}

std::size_t windowCount(const std::vector<std::string>& dump) {
  return static_cast<std::size_t>(
      std::count_if(dump.begin(), dump.end(), [](const std::string& line) { return line.rfind("window ", 0) == 0; }));
}

// On one session bus and display, a second --gui launch hands over to the
// running host: it ends at once with status 0 and one line, starts no
// backend, and the first host goes on with the windows it had. That first
// host runs with --devtools: the page's console reaches standard error.
TEST(DesktopEndToEnd, ASecondLaunchHandsOverAndADeveloperRunCopiesThePageConsole) {
  REQUIRE_XVFB();
  if (!onPath("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  Desktop desktop(home, {"--devtools"});
  desktop.waitUntilReady();
  EXPECT_EQ(desktop.eval("[window.tavro.devtools, document.getElementById('host-panel').hidden]"),
            Json::array({true, false}));

  EXPECT_EQ(desktop.eval("console.log('from the page', 42, {a: [1]}), console.error('line one\\nline two'), true"),
            Json(true));
  auto stderrHas = [&](const std::string& line) {
    auto lines = testing::readLines(desktop.host.standardErrorPath());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(eventually([&] { return stderrHas("Tavro: page: from the page 42 {\"a\":[1]}"); }, 5));
  EXPECT_TRUE(eventually([&] { return stderrHas("Tavro: page: line one") && stderrHas("Tavro: page: line two"); }, 5));

  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = hostBelow(desktop.host.pid())).has_value(); }, 10));
  std::vector<std::string> session;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
    if (auto entry = environmentOf(*pid, name); !entry.empty()) session.push_back(entry);
  ASSERT_EQ(session.size(), 3u);
  const auto windowsBefore = windowCount(desktop.dump());
  ASSERT_GT(windowsBefore, 0u);

  auto secondHome = testing::makeTemporaryDirectory("tavro-second-home");
  session.push_back("XDG_CONFIG_HOME=" + secondHome + "/config");
  auto second = runHostToEnd({"--gui", "--home", secondHome}, session, 10);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.stderrLines, (std::vector<std::string>{"tavro-host: already running; its window is brought to the front"}));
  EXPECT_TRUE(second.stdoutLines.empty());
  EXPECT_FALSE(std::filesystem::exists(secondHome + "/Documents/tavro-backend.log"));

  EXPECT_EQ(windowCount(desktop.dump()), windowsBefore);
  EXPECT_TRUE(desktop.backendUp());
  EXPECT_EQ(desktop.host.finish(), 0);
}

// The web engine's processes and the backend's child processes start with no
// signal blocked, so a plain SIGTERM ends them; when the host ends by SIGTERM,
// none of its descendants is left. The files it made, the web engine's data
// included, are private.
TEST(DesktopEndToEndProcesses, ChildrenTakeSignalsAndNoneOutlivesTheHost) {
  REQUIRE_XVFB();
  if (!onPath("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  const std::uint64_t terminating =
      testing::signalBit(SIGINT) | testing::signalBit(SIGTERM) | testing::signalBit(SIGHUP);
  auto home = testing::makeTemporaryDirectory("tavro-desktop");
  HostProcess host(home, {"--gui", "--resources", testing::makeResourcesWithASpawningBackend(2)}, {}, kDesktopLauncher);
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = hostBelow(host.pid())).has_value(); }, 20));
  std::vector<pid_t> children;
  ASSERT_TRUE(eventually([&] { return !(children = testing::backendChildren(home, 2)).empty(); }, 20));
  auto hasChild = [&](const std::string& prefix) {
    auto all = testing::descendantsOf(*pid);
    return std::ranges::any_of(all, [&](pid_t p) { return testing::commandName(p).rfind(prefix, 0) == 0; });
  };
  ASSERT_TRUE(eventually([&] { return hasChild("WebKitWebProces") && hasChild("WebKitNetworkP"); }, 20));

  // A thread that starts another has every signal blocked for that moment
  // (the C library does so; the web process's main thread does it many times
  // as it comes up), so a mask is read until it settles with the terminating
  // signals unblocked; one that keeps any of them blocked fails.
  auto settlesUnblocked = [&](pid_t process, std::optional<pid_t> thread) {
    return eventually([&] {
      auto masks = testing::signalMasks(process, thread);
      return !masks || (masks->blocked & terminating) == 0;  // no masks: gone
    }, 5);
  };
  auto descendants = testing::descendantsOf(*pid);
  auto seen = descendants;
  seen.insert(seen.begin(), *pid);
  // The host's own threads leave the signals unblocked (libraries' threads,
  // such as the renderer's, block what they like in themselves).
  for (pid_t thread : testing::threadsOf(*pid)) {
    if (thread != *pid && testing::commandName(thread) != "tavro-node") continue;
    EXPECT_TRUE(settlesUnblocked(*pid, thread)) << "host thread " << thread << "\n" << testing::describeSignalMasks(seen);
  }
  std::vector<testing::ProcessIdentity> started;
  for (pid_t p : descendants) {
    EXPECT_TRUE(settlesUnblocked(p, std::nullopt)) << testing::commandName(p) << " " << p << "\n"
                                                   << testing::describeSignalMasks(seen);
    if (auto identity = testing::identify(p)) started.push_back(*identity);
  }
  auto first = testing::identify(children[0]);
  ASSERT_TRUE(first);
  ::kill(children[0], SIGTERM);
  EXPECT_TRUE(eventually([&] { return !testing::isAlive(*first); }, 5));

  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  EXPECT_EQ(host.finish(20), 0);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: lifecycle willTerminate"));
  EXPECT_TRUE(eventually([&] { return std::none_of(started.begin(), started.end(), testing::isAlive); }, 5));
  for (const auto& process : started)
    EXPECT_FALSE(testing::isAlive(process)) << testing::commandName(process.pid) << " " << process.pid << " outlived the host";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;  // a link's own mode means nothing
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " mode " << std::oct << (st.st_mode & 0777);
  }
}

}  // namespace
}  // namespace tavro
