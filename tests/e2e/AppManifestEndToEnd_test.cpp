// Apps of their own: tavro-host --gui under Xvfb with resources made here,
// each with its own app.json and a small backend that says whose it is,
// where it runs and what data folder it was given. Two apps share one
// display and one session bus as they would on a desktop. Skipped where
// xvfb-run or dbus-run-session is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;

#define REQUIRE_A_DESKTOP_SESSION()                                           \
  if (!testing::onPath("xvfb-run") || !testing::onPath("dbus-run-session")) \
  GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed"

const std::vector<std::string> kSessionLauncher = {"xvfb-run", "-a", "dbus-run-session", "--"};

// Resources for one app: its manifest, a page, and a backend answering /who
// with its id, its working directory and its data folder's mode.
std::string makeApp(const std::string& id, const Json& manifest) {
  auto resources = testing::makeTemporaryDirectory("tavro-app");
  testing::writeFile(resources + "/app.json", manifest.dump());
  testing::writeFile(resources + "/public/index.html",
                     "<!doctype html><title>" + id + "</title><body>the page of " + id + "</body>");
  testing::writeFile(resources + "/public/nodejs-project/main.js", R"(
const http = require('http');
const fs = require('fs');
const dataDir = process.env.TAVRO_DATA_DIR || '';
let dataMode = null;
try { dataMode = (fs.statSync(dataDir).mode & 0o7777).toString(8); } catch (e) {}
const who = JSON.stringify({id: ')" + id + R"(', dataDir, dataMode});
http.createServer((request, response) => {
  response.setHeader('Access-Control-Allow-Origin', '*');
  response.end(request.url === '/who' ? who : 'nothing here');
}).listen(Number(process.env.TAVRO_BACKEND_PORT), '127.0.0.1');
)");
  return resources;
}

struct App {
  App(const std::string& resources, const std::vector<std::string>& environment,
      const std::vector<std::string>& launcher)
      : home(testing::makeTemporaryDirectory("tavro-app-home")),
        host(home, {"--gui", "--resources", resources}, environment, launcher) {}

  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  void waitForThePage() {
    ASSERT_TRUE(eventually([&] { return eval("document.readyState === 'complete' && !!window.tavro") == Json(true); },
                           30));
  }
  // What the page's fetch of its backend's /who gave, asked again until the
  // backend listens.
  std::optional<Json> who() {
    std::optional<Json> answer;
    eventually(
        [&] {
          auto seen = eval("window.__who === undefined ? null : window.__who");
          if (seen && seen->is_string() && seen->get<std::string>().rfind("{", 0) == 0) {
            answer = Json::parse(seen->get<std::string>());
            return true;
          }
          // Not asked yet, or refused before the backend listened: ask (again).
          if (!seen || *seen != Json("pending"))
            eval("(window.__who = 'pending', fetch(tavro.backend + '/who').then(r => r.text()).then("
                 "t => { window.__who = t; }, e => { window.__who = 'failed: ' + e; }), true)");
          return false;
        },
        30);
    return answer;
  }

  std::string home;
  HostProcess host;
};

std::optional<pid_t> hostBelow(pid_t launcher) {
  for (pid_t pid : testing::descendantsOf(launcher))
    if (testing::commandName(pid) == "tavro-host") return pid;
  return std::nullopt;
}

// The display and session bus a running host was given.
std::vector<std::string> sessionOf(pid_t pid) {
  std::vector<std::string> session;
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0'))
    for (const char* name : {"DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS="})
      if (entry.rfind(name, 0) == 0) session.push_back(entry);
  return session;
}

// Two apps with their own ids and ports run side by side on one desktop,
// each page reaching its own backend, which runs in its folder with a private
// data folder of its own; a second launch of an id that runs hands over to it.
TEST(AppManifestEndToEnd, TwoAppsLiveSideBySideAndAnIdIsStillOneInstance) {
  REQUIRE_A_DESKTOP_SESSION();
  const auto alphaResources =
      makeApp("org.example.Alpha", {{"id", "org.example.Alpha"}, {"name", "Alpha"}, {"port", 41001}});
  const auto betaResources = makeApp("org.example.Beta", {{"id", "org.example.Beta"}, {"name", "Beta"}, {"port", 41002}});
  App alpha(alphaResources, {}, kSessionLauncher);
  std::optional<pid_t> alphaHost;
  ASSERT_TRUE(eventually([&] { return (alphaHost = hostBelow(alpha.host.pid())).has_value(); }, 20));
  std::vector<std::string> session;
  ASSERT_TRUE(eventually([&] { return (session = sessionOf(*alphaHost)).size() == 3; }, 10));
  App beta(betaResources, session, {});

  alpha.waitForThePage();
  beta.waitForThePage();
  EXPECT_EQ(alpha.eval("tavro.backend"), Json("http://127.0.0.1:41001"));
  EXPECT_EQ(beta.eval("tavro.backend"), Json("http://127.0.0.1:41002"));
  EXPECT_EQ(alpha.eval("document.title"), Json("org.example.Alpha"));
  for (auto* app : {&alpha, &beta}) {
    const std::string id = app == &alpha ? "org.example.Alpha" : "org.example.Beta";
    auto who = app->who();
    ASSERT_TRUE(who) << id;
    EXPECT_EQ((*who)["id"], id);
    EXPECT_EQ((*who)["dataDir"], app->home + "/Library/Application Support/" + id);
    EXPECT_EQ((*who)["dataMode"], "700");
  }

  // Each holds the session bus name of its own id; neither the example's.
  if (testing::onPath("gdbus")) {
    std::string names;
    ASSERT_EQ(testing::runToEnd({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                                session, &names),
              0);
    EXPECT_THAT(names, HasSubstr("'org.example.Alpha'"));
    EXPECT_THAT(names, HasSubstr("'org.example.Beta'"));
    EXPECT_THAT(names, Not(HasSubstr("'org.tavro.Player'")));
  }

  // Alpha again, from another home: it is the one already running.
  auto again = testing::makeTemporaryDirectory("tavro-app-home");
  std::vector<std::string> environment = session;
  environment.push_back("XDG_CONFIG_HOME=" + again + "/config");
  HostProcess second(again, {"--gui", "--resources", alphaResources}, environment);
  EXPECT_EQ(second.waitForExit(20), 0);
  auto lines = testing::readLines(second.standardErrorPath());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tavro-host: already running; its window is brought to the front"),
            lines.end());
  EXPECT_FALSE(std::filesystem::exists(again + "/Library/Application Support/org.example.Alpha"));

  EXPECT_EQ(beta.host.finish(), 0);
  EXPECT_EQ(alpha.host.finish(), 0);
}

// A page that routes by history keeps its document on a reload of a deep
// route; a file that is not there is still a 404, and so is the route for a
// page that has not asked for the fallback.
TEST(AppManifestEndToEnd, HistoryFallbackServesThePageForRoutesOnly) {
  REQUIRE_A_DESKTOP_SESSION();
  for (bool fallback : {true, false}) {
    SCOPED_TRACE(fallback ? "with the fallback" : "without it");
    App app(makeApp("org.example.Routes", {{"id", "org.example.Routes"}, {"historyFallback", fallback}}), {},
            kSessionLauncher);
    app.waitForThePage();
    ASSERT_EQ(app.eval("history.pushState({}, '', '/albums/12'), location.pathname"), Json("/albums/12"));
    // Marked, so that the document the reload brings is told from this one.
    ASSERT_EQ(app.eval("window.__before = true, location.reload(), true"), Json(true));
    ASSERT_TRUE(eventually(
        [&] {
          return app.eval("!window.__before && document.readyState === 'complete' && "
                          "location.pathname === '/albums/12'") == Json(true);
        },
        20));
    EXPECT_EQ(app.eval("document.body.textContent"),
              Json(fallback ? "the page of org.example.Routes" : "Not found\n"));
    EXPECT_EQ(app.eval("(() => { const x = new XMLHttpRequest(); x.open('GET', '/css/missing.css', false); x.send(); "
                       "return x.status; })()"),
              Json(404));
    EXPECT_EQ(app.host.finish(), 0);
  }
}

}  // namespace
}  // namespace tavro
