// The real tavro-host on the real clock, driven through its device console,
// headless whatever the machine's display (the desktop has tests of its own).
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/HostProcess.h"
#include "tests/support/SpawningBackend.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::eventually;
using testing::HostProcess;

// Each call goes back to the log, so a predicate given to eventually sees the lines written since
// its last try.
std::vector<std::string> messages(const std::string& home, const std::string& file) {
  return testing::logMessagesIn(home, file);
}

// Counts by prefix, so a short prefix also takes in the longer lines that begin with it: "build
// tag: " counts every tagged line, whatever the tag.
std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  return testing::countWithPrefix(lines, prefix);
}

// Empty means that no HTTP response came at all; any response gives its body, whatever its status.
// A value therefore proves that something answers on the port, not that it is this host's backend.
std::optional<std::string> backendFlag() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  auto response = client.Get("/__qishui-open-flag");
  if (!response) return std::nullopt;
  return response->body;
}

// Reads the kernel's name for each thread from /proc/<pid>/task/<tid>/comm. A directory that
// cannot be opened, as for a process already gone, gives an empty list rather than a failure.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      auto lines = testing::readLines(dir + "/" + entry->d_name + "/comm");
      // A thread may end between the listing and this read, so the first line is taken only if
      // there is one.
      if (!lines.empty()) names.push_back(lines[0]);
    }
    ::closedir(d);
  }
  return names;
}

TEST(HostEndToEnd, ANormalLaunchAttachesEverythingAndRunsTheBackend) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  // Waits for the lowered flag itself, not just for an answer: an empty optional never equals
  // "false", so the poll goes on until the backend serves.
  ASSERT_TRUE(eventually([&] { return backendFlag() == std::optional<std::string>("false"); }, 15));
  // Every watcher's first tick (2 s) and the delayed gesture lock (2 s) have run.
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper attached after 1 attempt(s)") == 3; }, 10));
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-back-guard.log"), "gestures already disabled") == 1; }, 10));

  // Read only after the waits above: the exact counts and fixed positions below hold once the
  // watchers have had their say.
  auto node = messages(home, "tavro-node.log");
  // Stops the test here if the log is short, since node[0] to node[4] are indexed without a
  // further check.
  ASSERT_GE(node.size(), 5u);
  EXPECT_THAT(node[0], HasSubstr("cwd="));
  EXPECT_EQ(node[1], "documents=" + home + "/Documents");
  EXPECT_THAT(node[2], HasSubstr("resources="));
  EXPECT_EQ(node[3], "main.js 存在=[true, false]");
  EXPECT_EQ(node[4], "Node 线程启动");
  EXPECT_THAT(threadNames(host.pid()), Contains("tavro-node"));
  // The backend was told where the logs live.
  EXPECT_TRUE(eventually([&] { return !testing::readLines(home + "/Documents/tavro-backend.log").empty(); }, 5));

  auto guard = messages(home, "tavro-back-guard.log");
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA-scene-active"), 1u);
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA-scene"), 2u);  // the prefix matches both scene tags
  // All tags together. Two of the three begin with guardA-scene, so exactly one line carries a tag
  // without the scene suffix.
  EXPECT_EQ(count(guard, "build tag: "), 3u);
  // One installation against three attachments: the watchers share a guard that is already there
  // instead of each putting in its own.
  EXPECT_EQ(count(guard, "guard installed, previous="), 1u);
  EXPECT_EQ(count(guard, "guard attached after 1 attempt(s)"), 3u);
  EXPECT_EQ(count(guard, "gestures disabled on WKWebView"), 1u);
  auto playback = messages(home, "tavro-playback.log");
  EXPECT_EQ(count(playback, "keeper installed; stored at=nil playing=nil pos=nil"), 1u);
  auto memory = messages(home, "tavro-memory.log");
  // Guards the two indexed reads below, as the size check on the node log does.
  ASSERT_GE(memory.size(), 2u);
  EXPECT_EQ(memory[0], "mode nativeExtras=ON");
  EXPECT_THAT(memory[1], ::testing::MatchesRegex("mem start phys=[0-9]+MB available=[0-9]+MB"));

  auto dump = host.command("ui dump");
  ASSERT_TRUE(dump.ok);
  EXPECT_THAT(dump.output, Contains("window level=0 hidden=false key=true root=BridgeViewController"));
  // MatchesRegex must match the whole line, so the two leading spaces, the frame and the closing
  // gestures=off are all part of what is required.
  EXPECT_THAT(dump.output, Contains(::testing::MatchesRegex("  WKWebView frame=0,0,390,844 url=tavro-app://localhost/index.html gestures=off")));
  EXPECT_EQ(host.finish(), 0);
}

TEST(HostEndToEnd, WithoutNativeExtrasOnlyTheApplicationDelegatesWatchersRun) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  // The third argument holds environment entries for the host, each written NAME=value.
  HostProcess host(home, {"--headless"}, {"TAVRO_NO_NATIVE=1"});
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-back-guard.log"), "gestures disabled on WKWebView") == 1; }, 15));
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper attached after 1 attempt(s)") == 1; }, 10));
  auto guard = messages(home, "tavro-back-guard.log");
  // One tag and one attachment, where a launch with native extras logs three of each.
  EXPECT_EQ(count(guard, "build tag: "), 1u);
  EXPECT_EQ(count(guard, "build tag: 2026-10-16-night-guardA"), 1u);
  EXPECT_EQ(count(guard, "guard attached after 1 attempt(s)"), 1u);
  EXPECT_EQ(messages(home, "tavro-memory.log")[0], "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)");
  EXPECT_EQ(host.finish(), 0);
}

// Music playing, the scene leaves, headphones are unplugged, the user returns.
TEST(HostEndToEnd, KeepsAliveInTheBackgroundAndPausesWhenHeadphonesGo) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  // The message below is posted only once the keeper has logged its installation; sent earlier, it
  // might find nobody to record it.
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper installed") == 1; }, 15));
  // Leaves out artist, trackKey and view on purpose: the stored record further down must show them
  // as empty strings.
  EXPECT_TRUE(host.command(R"(web post tavroPlayback {"at": 1.5, "position": 12.25, "playing": true, "title": "Song"})").ok);
  EXPECT_TRUE(host.command("lifecycle background").ok);
  // Reason 2 is the one the log names oldDeviceUnavailable, the case in which playback has to
  // pause.
  EXPECT_TRUE(host.command("audio route-change 2").ok);
  // Taken before the return to the foreground, so a pause found in it was sent while the scene was
  // still in the background.
  auto evaluated = host.command("web evaluated");
  EXPECT_TRUE(host.command("lifecycle foreground").ok);
  auto stored = host.command("defaults get tavro.native.playback.lastPlaying.v1");

  auto playback = messages(home, "tavro-playback.log");
  // Compared as a whole line, so id=1 also requires this to be the first background task of the
  // run.
  auto began = std::find(playback.begin(), playback.end(), "background task began (sceneDidEnterBackground), id=1");
  auto pause = std::find(playback.begin(), playback.end(), "route change: oldDeviceUnavailable -> pause");
  auto ended = std::find(playback.begin(), playback.end(), "background task ended (sceneWillEnterForeground)");
  // The three lines must exist before their places are compared: a missing one would be end(),
  // which sorts after every real line and could let an order check pass.
  ASSERT_NE(began, playback.end());
  ASSERT_NE(pause, playback.end());
  ASSERT_NE(ended, playback.end());
  EXPECT_LT(began, pause);
  EXPECT_LT(pause, ended);
  // Counted without the id, so a second task under another number would show up here.
  EXPECT_EQ(count(playback, "background task began"), 1u);
  EXPECT_THAT(evaluated.output, Contains("window.tavrum && window.tavrum.playback && window.tavrum.playback.pause && "
                                         "window.tavrum.playback.pause();"));
  ASSERT_EQ(stored.output.size(), 1u);
  // An exact text comparison: the keys stand in alphabetical order, and 1.5 and 12.25 must come
  // back without any change of form.
  EXPECT_EQ(stored.output[0], R"({"artist":"","at":1.5,"playing":true,"position":12.25,"title":"Song","trackKey":"","view":""})");
  EXPECT_EQ(host.finish(), 0);
}

// The backend raises its flag; the overlay opens; a login cookie appears; the
// page receives the session and the overlay closes.
TEST(HostEndToEnd, QishuiLoginFromARaisedFlagToTheHandOff) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return backendFlag().has_value(); }, 15));
  httplib::Client client("127.0.0.1", 3213);
  // True once a response has arrived, whatever its status; the overlay check below shows whether
  // the flag really took effect.
  ASSERT_TRUE(client.Post("/__qishui-open-flag/raise"));
  // Wants the exact line, so the overlay must be visible and hold the key status as well as exist.
  // Each call takes a new dump and can be polled in either direction.
  auto overlayShown = [&] {
    auto dump = host.command("ui dump");
    return std::find(dump.output.begin(), dump.output.end(),
                     "window level=2001 hidden=false key=true root=UIViewController") != dump.output.end();
  };
  ASSERT_TRUE(eventually(overlayShown, 5));
  // Lowered before the cookie arrives, so that no later poll reads a raised flag once the overlay
  // has closed.
  ASSERT_TRUE(client.Post("/__qishui-open-flag/lower"));
  // The value contains a double quote, s3ss"ion, to test the escaping: in the script below it has
  // to appear as s3ss\"ion, or it would end the JavaScript string early.
  EXPECT_TRUE(host.command("cookie add sessionid s3ss\"ion .qishui.com").ok);
  EXPECT_TRUE(eventually([&] { return !overlayShown(); }, 3));
  auto evaluated = host.command("web evaluated");
  // Exactly one hand-off: a repeated delivery fails here just as a missing one does.
  EXPECT_EQ(std::count(evaluated.output.begin(), evaluated.output.end(),
                       R"(window.__tavroQishuiSession && window.__tavroQishuiSession("sessionid=s3ss\"ion");)"),
            1);
  EXPECT_EQ(host.finish(), 0);
  // The session reached the page and nowhere else the host writes.
  for (const auto& line : testing::readLines(host.standardErrorPath())) EXPECT_EQ(line.find("s3ss"), std::string::npos);
}

TEST(HostEndToEnd, ATerminateSignalRunsWillTerminateAndExitsCleanly) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  // Its own backend, not whatever answers on the port: a host of an earlier
  // test may still be on its way out.
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-node.log"), "Node 线程启动") == 1; }, 15));
  // A started thread is not yet a listening server, so the port is awaited as well.
  ASSERT_TRUE(eventually([&] { return backendFlag().has_value(); }, 15));
  host.signal(SIGTERM);
  // Zero means that the host left in its own way; the default action of SIGTERM would have ended
  // it by signal.
  EXPECT_EQ(host.finish(), 0);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: lifecycle willTerminate"));
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: platform: headless"));
}

TEST(HostEndToEnd, AnUnreadableDefaultsFileIsKeptAsideAndTheHostStarts) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  // Written before the host is spawned, because the file has to be in place when the defaults are
  // first loaded.
  testing::writeFile(home + "/Library/Preferences/standard-defaults.json", "not defaults {");
  HostProcess host(home, {"--headless"});
  // A command the console cannot carry out is answered and the host goes on.
  for (const auto* bad : {"bogus", "lifecycle", "lifecycle sideways", "audio route-change x", "web navigate"})
    EXPECT_FALSE(host.command(bad).error.empty()) << bad;
  // The key has no value, since nothing could be taken from the file, yet the store still answers.
  auto answer = host.command("defaults get tavro.memprobe");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.output, std::vector<std::string>{"nil"});
  EXPECT_EQ(host.finish(), 0);
  // The end of the name after "unreadable-" is not fixed by the test, so the folder is searched by
  // prefix.
  std::vector<std::string> kept;
  if (DIR* d = ::opendir((home + "/Library/Preferences").c_str())) {
    while (auto* e = ::readdir(d))
      if (std::string(e->d_name).rfind("standard-defaults.json.unreadable-", 0) == 0) kept.push_back(e->d_name);
    ::closedir(d);
  }
  ASSERT_EQ(kept.size(), 1u);
  // What was set aside must still hold the original text, so the user's data is not lost.
  EXPECT_EQ(testing::readLines(home + "/Library/Preferences/" + kept[0]), std::vector<std::string>{"not defaults {"});
}

// Nesting far past any sound depth, in the defaults file at start and in a
// page's message, is refused as invalid input; the host goes on.
TEST(HostEndToEnd, DeepNestingInTheDefaultsFileOrAMessageBringsNothingDown) {
  // Each round opens two arrays and the second loop closes both. With two rounds the text would be
  // ["d",{"a":["a",[["a",[["n"]]]]]}]; with 100000 the value is some 200000 arrays deep. The
  // brackets balance, so depth alone can be the reason for refusal.
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  std::string deepStore = R"(["d",{"a":)";
  for (int i = 0; i < 100000; ++i) deepStore += R"(["a",[)";
  deepStore += R"(["n"])";
  for (int i = 0; i < 100000; ++i) deepStore += "]]";
  deepStore += "}]";
  testing::writeFile(home + "/Library/Preferences/standard-defaults.json", deepStore);
  HostProcess host(home, {"--headless"});
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper installed") == 1; }, 15));

  // Balanced as well, 200000 brackets each way, so "not JSON" here answers the depth and not a
  // missing bracket.
  const std::string deepMessage = R"(["tavroPlayback",)" + std::string(200000, '[') + std::string(200000, ']') + "]";
  EXPECT_EQ(host.command("web post tavroPlayback " + deepMessage).error, "not JSON");
  // An ordinary message straight after the refused one shows that the same handler still works and
  // still stores.
  EXPECT_TRUE(host.command(R"(web post tavroPlayback {"at": 2, "playing": true, "title": "After"})").ok);
  auto stored = host.command("defaults get tavro.native.playback.snapshot.v1");
  ASSERT_EQ(stored.output.size(), 1u);
  EXPECT_THAT(stored.output[0], HasSubstr(R"("title":"After")"));
  EXPECT_EQ(host.finish(), 0);

  EXPECT_THAT(testing::readLines(host.standardErrorPath()),
              Contains(HasSubstr("Tavro: user defaults could not be read; kept aside as ")));
  std::size_t keptAside = 0;
  if (DIR* d = ::opendir((home + "/Library/Preferences").c_str())) {
    while (auto* e = ::readdir(d))
      if (std::string(e->d_name).rfind("standard-defaults.json.unreadable-", 0) == 0) ++keptAside;
    ::closedir(d);
  }
  // Just one: the store written during this run must not be set aside in its turn.
  EXPECT_EQ(keptAside, 1u);
}

TEST(HostEndToEnd, ABadOptionPrintsTheUsageAndExitsWithTwo) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--no-such-option"});
  // The host ends by itself here; finish only collects the status, which must be 2 and not the 0
  // of a normal end.
  EXPECT_EQ(host.finish(), 2);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains(HasSubstr("usage: tavro-host")));
}

// Standard error is a pipe whose reader has gone: log lines are dropped and
// the host goes on, its log files written as before.
TEST(HostEndToEndProcess, AStandardErrorWithoutAReaderDoesNotEndTheHost) {
  // The read end is closed before the host starts, so from its first line a write to standard
  // error meets a broken pipe, which by default would kill the writer with SIGPIPE.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  // The last argument becomes the host's standard error. The test then has nothing to read there,
  // so it judges by the log files and the console's answers.
  HostProcess host(home, {"--headless", "--resources", testing::makeResourcesWithASpawningBackend(0)}, {}, {}, ends[1]);
  ::close(ends[1]);
  ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-node.log"), "Node 线程启动") == 1; }, 15));
  EXPECT_TRUE(host.command("ui dump").ok);
  EXPECT_TRUE(host.command("memory warning").ok);
  EXPECT_EQ(host.finish(), 0);
}

// A FIFO where the launcher's log should be: the host starts as usual and
// the lines still reach the system log.
TEST(HostEndToEndProcess, AFifoInPlaceOfALogFileDoesNotHoldTheHost) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  ASSERT_EQ(::mkdir((home + "/Documents").c_str(), 0700), 0);
  // Opening a FIFO for writing normally blocks until a reader opens it, and none ever does here.
  // It has to exist before the host first opens its log.
  ASSERT_EQ(::mkfifo((home + "/Documents/tavro-node.log").c_str(), 0600), 0);
  HostProcess host(home, {"--headless", "--resources", testing::makeResourcesWithASpawningBackend(0)});
  // A longer limit than the default, as this is the first command and the host may still be
  // starting; a host stuck on the FIFO would not answer at all.
  EXPECT_TRUE(host.command("ui dump", 15).ok);
  EXPECT_TRUE(eventually([&] { return !messages(home, "tavro-memory.log").empty(); }, 5));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_THAT(testing::readLines(host.standardErrorPath()), Contains("Tavro: Node 线程启动"));
}

// A home the host creates, and everything in it (logs, defaults, the
// backend's own files), is the user's alone; a home that exists keeps its mode.
TEST(HostEndToEndProcess, WhatTheHostCreatesIsPrivateAndAGivenHomeKeepsItsMode) {
  // Only the parent folder exists; the last part, "home", is left for the host to create.
  auto created = testing::makeTemporaryDirectory("tavro-e2e") + "/home";
  auto given = testing::makeTemporaryDirectory("tavro-e2e");
  // Set explicitly, as chmod is not subject to the umask, so the mode compared at the end is
  // known.
  ASSERT_EQ(::chmod(given.c_str(), 0755), 0);
  auto resources = testing::makeResourcesWithASpawningBackend(0);
  for (const auto& home : {created, given}) {
    HostProcess host(home, {"--headless", "--resources", resources});
    // Waits for a file the backend writes itself, so that the walk below also covers what the
    // host's child code creates.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/Documents/backend-children.txt"); }, 15));
    ASSERT_TRUE(eventually([&] { return count(messages(home, "tavro-playback.log"), "keeper installed") == 1; }, 10));
    // Gives the host something to store, so that the defaults file exists for the check after it
    // ends.
    EXPECT_TRUE(host.command(R"(web post tavroPlayback {"at": 1, "position": 0, "playing": true})").ok);
    EXPECT_EQ(host.finish(), 0);
    ASSERT_TRUE(std::filesystem::exists(home + "/Library/Preferences/standard-defaults.json"));
    // The walk yields what lies inside home but not home itself, so the given folder's 0755 does
    // not fail here; both homes are checked after the loop.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      // 077 selects the group and other bits: 0600 and 0700 leave 0, while 0640 leaves 040 and
      // fails.
      EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " mode " << std::oct << (st.st_mode & 0777);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(given.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Another local process on the backend's port, started before the host: a
// child of the test that answers the flag with "true" and tells the test, one
// byte on a pipe each, how many flag requests it has answered.
class PortSquatter {
 public:
  // Forks a child that serves the port, and returns once that child has reported whether it could
  // bind. If a pipe or the fork fails, listening() stays false, which the test must check before
  // going on.
  PortSquatter() {
    int ready[2], served[2];
    if (::pipe(ready) != 0 || ::pipe(served) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(served[0]);
      httplib::Server server;
      // One worker, so the requests are answered one after the other.
      server.new_task_queue = [] { return new httplib::ThreadPool(1); };
      server.Get("/__qishui-open-flag", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("true", "text/plain");
      });
      server.Get("/qishui-login/login.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>not the backend</title>", "text/html");
      });
      // The descriptor is captured by value, since the array it comes from is a local of the
      // constructor. Only the flag's path sends a byte; requests for the login page are not
      // counted.
      server.set_logger([fd = served[1]](const httplib::Request& req, const httplib::Response&) {
        if (req.path == "/__qishui-open-flag") (void)!::write(fd, "r", 1);
      });
      // Replaces the library's own socket options, which may let another socket share the port.
      // SO_REUSEADDR alone still allows a bind soon after an earlier test's connections have
      // closed.
      server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      });
      // Binding is kept apart from serving because listen_after_bind blocks: the result has to
      // reach the parent first.
      const bool bound = server.bind_to_port("127.0.0.1", 3213);
      (void)!::write(ready[1], bound ? "y" : "n", 1);
      if (bound) server.listen_after_bind();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(served[1]);
    char answer = 'n';
    // A child that dies without a word closes the pipe, read returns 0, and the port counts as not
    // held.
    listening_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    served_ = served[0];
    ::fcntl(served_, F_SETFL, O_NONBLOCK);
  }
  ~PortSquatter() {
    // The check matters beyond tidiness: kill with a pid of -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (served_ >= 0) ::close(served_);
  }
  bool listening() const { return listening_; }
  // Empties the non-blocking pipe and adds to a running total, since bytes once read are gone. An
  // empty pipe gives -1 and ends the loop, so the call never waits.
  std::size_t served() {
    char bytes[256];
    ssize_t n;
    while ((n = ::read(served_, bytes, sizeof bytes)) > 0) count_ += static_cast<std::size_t>(n);
    return count_;
  }

 private:
  pid_t pid_ = -1;
  int served_ = -1;
  bool listening_ = false;
  std::size_t count_ = 0;
};

// Looks only at the window level, so a hidden overlay counts too. The space after 2001 keeps a
// longer number from matching.
bool overlayIn(const std::vector<std::string>& dump) {
  return std::any_of(dump.begin(), dump.end(),
                     [](const std::string& line) { return line.rfind("window level=2001 ", 0) == 0; });
}

TEST(HostEndToEnd, AnotherProcessOnTheBackendPortNeverOpensTheOverlay) {
  PortSquatter squatter;  // before anything starts a thread: it forks
  // Held without SO_REUSEPORT, so the host's backend cannot bind beside it.
  ASSERT_TRUE(squatter.listening()) << "127.0.0.1:3213 is taken";
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  HostProcess host(home, {"--headless"});
  const std::string line = "Tavro: login: another process holds 127.0.0.1:3213; the login flag is ignored";
  auto said = [&] { return count(testing::readLines(host.standardErrorPath()), line); };
  ASSERT_TRUE(eventually([&] { return said() == 1; }, 15));
  // Three more raised flags answered by the other process: still one line, no overlay.
  const std::size_t seen = squatter.served();
  // Counts on from the moment the line was seen: if 2 requests had been answered by then, the wait
  // lasts until 5 have.
  ASSERT_TRUE(eventually([&] { return squatter.served() >= seen + 3; }, 15));
  auto dump = host.command("ui dump");
  ASSERT_TRUE(dump.ok);
  EXPECT_FALSE(overlayIn(dump.output));
  EXPECT_THAT(dump.output, Contains("window level=0 hidden=false key=true root=BridgeViewController"));
  EXPECT_EQ(host.finish(), 0);
  // Read again after the host has ended, so a line logged at any time in the run is included.
  EXPECT_EQ(said(), 1u);
}

TEST(HostEndToEnd, ProxyVariablesDoNotKeepTheOverlayShut) {
  auto home = testing::makeTemporaryDirectory("tavro-e2e");
  // Port 9 (discard): nothing answers there, so a proxied poll would only fail.
  std::vector<std::string> proxies;
  // Both spellings of each name, as programs differ in which one they read.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    proxies.push_back(std::string(name) + "=http://127.0.0.1:9");
  HostProcess host(home, {"--headless"}, proxies);
  ASSERT_TRUE(eventually([&] { return backendFlag().has_value(); }, 15));
  httplib::Client client("127.0.0.1", 3213);
  ASSERT_TRUE(client.Post("/__qishui-open-flag/raise"));
  // Can only come true if the host's poll reaches the backend directly, past the dead proxy.
  EXPECT_TRUE(eventually([&] { return overlayIn(host.command("ui dump").output); }, 5));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavro
