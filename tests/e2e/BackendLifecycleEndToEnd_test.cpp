// The backend's course as the real host runs it: what its output becomes,
// how its children start the host as Node, and what the app's page learns of
// it (window.tavro.backendReady, the tavro-backend-ended event), with the log
// line the host writes when it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/PageEval.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;

constexpr int kBackendPort = 3213;

// A page that records what it learns, before anything else of it runs.
constexpr char kPage[] = R"HTML(<!doctype html><title>lifecycle</title><script>
window.seen = { ended: [] };
window.tavro.backendReady.then(() => { seen.ready = 'resolved'; }, (e) => { seen.ready = e.message; });
addEventListener('tavro-backend-ended', (e) => seen.ended.push(e.detail));
</script>)HTML";

// Resources holding the page and a backend whose main.js is `backend`.
std::string resourcesWith(const std::string& backend, const std::string& page = kPage,
                          const std::string& manifest = "") {
  auto resources = testing::makeTemporaryDirectory("tavro-lifecycle");
  if (!manifest.empty()) testing::writeFile(resources + "/app.json", manifest);
  testing::writeFile(resources + "/public/index.html", page);
  testing::writeFile(resources + "/public/nodejs-project/main.js", backend);
  return resources;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool guiAvailable() { return testing::onPath("xvfb-run") && testing::onPath("dbus-run-session"); }

struct Headless {
  explicit Headless(const std::string& backend)
      : home(testing::makeTemporaryDirectory("tavro-lifecycle-home")),
        host(home, {"--headless", "--resources", resourcesWith(backend)}) {}
  std::vector<std::string> errors() const { return testing::readLines(host.standardErrorPath()); }
  bool logged(const std::string& line) const { return hasLine(errors(), line); }
  std::string home;
  HostProcess host;
};

struct Desktop {
  explicit Desktop(const std::string& backend, const std::string& page = kPage, const std::string& manifest = "")
      : home(testing::makeTemporaryDirectory("tavro-lifecycle-home")),
        host(home, {"--gui", "--resources", resourcesWith(backend, page, manifest)}, {},
             {"xvfb-run", "-a", "dbus-run-session", "--"}) {}
  std::optional<Json> eval(const std::string& script) { return testing::pageEval(host, script); }
  void waitForThePage() {
    ASSERT_TRUE(eventually(
        [&] { return eval("document.readyState === 'complete' && !!window.seen") == Json(true); }, 30));
  }
  bool logged(const std::string& line) const { return hasLine(testing::readLines(host.standardErrorPath()), line); }
  std::size_t timesLogged(const std::string& line) const {
    auto lines = testing::readLines(host.standardErrorPath());
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::string home;
  HostProcess host;
};

// A listener of the test's own on the backend's port: another process's, to the host.
struct PortHolder {
  PortHolder() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kBackendPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  }
  ~PortHolder() { ::close(fd); }
  int fd = -1;
  bool held = false;
};

TEST(BackendLifecycleEndToEnd, TheBackendsOutputIsPrefixedOnStandardErrorAndTheConsoleKeepsStandardOutput) {
  Headless run(R"JS(
console.log('first line');
process.stdout.write('two\nlines\n');
console.error('to stderr');
process.stdout.write('no newline');
setTimeout(() => { throw new Error('last words'); }, 50);
)JS");
  ASSERT_TRUE(eventually(
      [&] { return run.logged("Tavro: the Node backend ended with status 1 (uncaught exception: last words)"); }, 20));
  auto errors = run.errors();
  // Node's own report of the error that ended it is the backend's output too.
  for (const auto* line : {"node: first line", "node: two", "node: lines", "node: to stderr", "node: no newline",
                           "node: Error: last words"})
    EXPECT_THAT(errors, Contains(line));
  EXPECT_THAT(errors, Contains(::testing::StartsWith("node: Node.js v18")));
  for (const auto& line : errors) {
    if (line.find("last words") != std::string::npos && line.rfind("Tavro: ", 0) != 0) {
      EXPECT_THAT(line, ::testing::StartsWith("node: "));
    }
  }
  // Whatever the console prints after the backend wrote is the console's alone.
  auto answer = run.host.command("help");
  ASSERT_TRUE(answer.ok);
  for (const auto& line : answer.output) EXPECT_THAT(line, Not(HasSubstr("node:")));
  EXPECT_EQ(run.host.finish(), 0);
}

TEST(BackendLifecycleEndToEnd, ChildrenStartedFromExecPathRunAsNode) {
  auto folder = testing::makeTemporaryDirectory("tavro-lifecycle-child");
  testing::writeFile(folder + "/child.js",
                     "require('fs').writeFileSync(process.argv[2], 'forked ' + process.argv[3]);\n"
                     "process.send('hello from the child');\n");
  Headless run("const folder = " + Json(folder).dump() + R"JS(;
const { fork, spawn } = require('child_process');
const path = require('path');
console.log('execPath absolute', path.isAbsolute(process.execPath));
// The host's own options start the host, not Node.
console.log('asked for', String(require('child_process').execFileSync(process.execPath, ['--version'])).trim());
const child = fork(path.join(folder, 'child.js'), [path.join(folder, 'written'), 'with-argument']);
child.on('message', (message) => console.log('message', message));
child.on('exit', (code) => {
  console.log('fork exit', code);
  const node = spawn(process.execPath, ['-e', 'console.log(6 * 7); process.exit(5)']);
  node.stdout.on('data', (data) => console.log('spawn printed', String(data).trim()));
  node.on('exit', (status) => console.log('spawn exit', status));
});
)JS");
  ASSERT_TRUE(eventually([&] { return run.logged("node: spawn exit 5"); }, 30));
  auto errors = run.errors();
  EXPECT_THAT(errors, Contains("node: execPath absolute true"));
  EXPECT_THAT(errors, Contains(::testing::StartsWith("node: asked for tavro-host ")));
  EXPECT_THAT(errors, Contains("node: message hello from the child"));
  EXPECT_THAT(errors, Contains("node: fork exit 0"));
  EXPECT_THAT(errors, Contains("node: spawn printed 42"));
  EXPECT_EQ(testing::readLines(folder + "/written"), std::vector<std::string>{"forked with-argument"});
  EXPECT_EQ(run.host.finish(), 0);
}

// Built as a user builds one, with npm through the host's script: offline
// (the test's network namespace has none), against the runtime's headers.
TEST(BackendLifecycleEndToEnd, ANativeAddOnBuiltWithNpmForHostLoadsInTheBackend) {
  if (!testing::onPath("npm")) GTEST_SKIP() << "npm is not installed";
  auto addon = testing::makeTemporaryDirectory("tavro-lifecycle-addon");
  for (const auto* file : {"binding.gyp", "greeting.c", "package.json"})
    std::filesystem::copy_file(std::string(TAVRO_SOURCE_DIR) + "/tests/e2e/addon/" + file, addon + "/" + file);
  auto build = "cd '" + addon + "' && sh '" TAVRO_SOURCE_DIR "/scripts/npm-for-host.sh'"
               " install --offline --no-audit --no-fund"
               " >build.log 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << ::testing::PrintToString(testing::readLines(addon + "/build.log"));
  Headless run("console.log(require(" + Json(addon + "/build/Release/greeting.node").dump() + ").greet());\n");
  EXPECT_TRUE(eventually([&] { return run.logged("node: hello from C"); }, 20));
  EXPECT_EQ(run.host.finish(), 0);
}

// On the port the app declares, which is where the host watches for it.
TEST(BackendLifecycleEndToEnd, BackendReadyResolvesOnceALateListenerIsUpAndWebEvalAwaitsPromises) {
  if (!guiAvailable()) GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed";
  Desktop desktop(R"JS(
const answer = (request, response) => {
  response.setHeader('Access-Control-Allow-Origin', '*');
  response.end('up');
};
const port = Number(process.env.TAVRO_BACKEND_PORT);
setTimeout(() => require('http').createServer(answer).listen(port, '127.0.0.1'), 2000);
)JS",
                  kPage, R"({"port": 41000})");
  desktop.waitForThePage();
  // The answer comes once the promise settles, however long the backend took.
  EXPECT_EQ(desktop.eval("window.tavro.backendReady.then(() => 'ready')"), Json("ready"));
  EXPECT_EQ(desktop.eval("seen.ready"), Json("resolved"));
  EXPECT_EQ(desktop.eval("fetch('http://127.0.0.1:41000/').then((r) => r.text())"), Json("up"));
  auto rejected = desktop.host.command("web eval Promise.reject(new Error('refused here'))");
  EXPECT_FALSE(rejected.ok);
  EXPECT_THAT(rejected.error, HasSubstr("refused here"));
  EXPECT_EQ(desktop.host.finish(), 0);
}

// The backend waits for the test's word, so that the page is there to hear it end.
TEST(BackendLifecycleEndToEnd, TheEndOfTheBackendReachesThePageAndTheLog) {
  if (!guiAvailable()) GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed";
  struct Case {
    std::string ending;  // what the backend does when told
    int code;
    std::string reason;
    bool holdPort = false;
  };
  const std::vector<Case> cases = {
      {"process.exit(3)", 3, "exit"},
      {"throw new Error('boom')", 1, "uncaught exception: boom"},
      {"Promise.reject(new Error('nobody caught it'))", 1, "unhandled rejection: nobody caught it"},
      {"require('http').createServer().listen(3213, '127.0.0.1')", 1, "port in use", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    std::optional<PortHolder> holder;
    if (c.holdPort) {
      ASSERT_TRUE(holder.emplace().held);
    }
    auto word = testing::makeTemporaryDirectory("tavro-lifecycle-word") + "/go";
    Desktop desktop("const word = " + Json(word).dump() +
                    ";\nconst wait = setInterval(() => {\n"
                    "  if (!require('fs').existsSync(word)) return;\n"
                    "  clearInterval(wait);\n  " +
                    c.ending + ";\n}, 20);\n");
    desktop.waitForThePage();
    testing::writeFile(word, "");
    Json expected = {{"code", c.code}, {"reason", c.reason}};
    EXPECT_TRUE(eventually([&] { return desktop.eval("seen.ended") == Json::array({expected}); }, 20))
        << desktop.eval("seen.ended").value_or("no answer").dump() << "\n"
        << ::testing::PrintToString(testing::readLines(desktop.host.standardErrorPath()));
    EXPECT_EQ(desktop.eval("seen.ready"), Json(c.reason));
    EXPECT_TRUE(desktop.logged("Tavro: the Node backend ended with status " + std::to_string(c.code) + " (" +
                               c.reason + ")"));
    // A document loaded afterwards learns it at once.
    ASSERT_TRUE(desktop.host.command("web eval location.reload()").ok);
    EXPECT_TRUE(eventually([&] { return desktop.eval("seen.ready") == Json(c.reason); }, 20));
    EXPECT_EQ(desktop.host.finish(), 0);
  }
}

// The page asks for a restart once the backend says so, the first time only,
// so that no console command is in flight when the host starts again.
TEST(BackendLifecycleEndToEnd, RestartAppStartsTheHostAgainWithItsConsoleAndBackend) {
  if (!guiAvailable()) GTEST_SKIP() << "xvfb-run or dbus-run-session is not installed";
  auto marker = testing::makeTemporaryDirectory("tavro-lifecycle-restart") + "/restarted";
  Desktop desktop("const marker = " + Json(marker).dump() + R"JS(;
const fs = require('fs');
require('http').createServer((request, response) => {
  response.setHeader('Access-Control-Allow-Origin', '*');
  const first = !fs.existsSync(marker);
  if (first) fs.writeFileSync(marker, '');
  response.end(first ? 'restart' : 'stay');
}).listen(3213, '127.0.0.1');
)JS",
                  R"HTML(<!doctype html><title>restart</title><script>
window.tavro.backendReady
  .then(() => fetch('http://127.0.0.1:3213/').then((r) => r.text()))
  .then((what) => { window.told = what; if (what === 'restart') window.tavro.restartApp(); });
</script>)HTML");
  const std::string started = "Tavro: platform: GUI (WebKitGTK)";
  ASSERT_TRUE(eventually([&] { return desktop.timesLogged(started) == 2; }, 40));
  EXPECT_EQ(desktop.timesLogged("Tavro: the page asked for a restart"), 1u);
  // The first run ended as a quit ends it.
  EXPECT_TRUE(desktop.logged("Tavro: lifecycle willTerminate"));
  // The console answers on standard output again, from the new start's page.
  EXPECT_TRUE(eventually([&] { return desktop.eval("window.told") == Json("stay"); }, 30));
  EXPECT_EQ(desktop.host.finish(), 0);
}

}  // namespace
}  // namespace tavro
