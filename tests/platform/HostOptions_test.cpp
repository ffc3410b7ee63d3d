// The host's command line: values, defaults, and what is refused.
#include "ProcessEntry/HostOptions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/AppManifest.h"
#include "tests/support/TestHome.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child this
// process's environment as it stands at that moment, so a variable set or unset in a test reaches
// the host.
extern "C" char** environ;

namespace platform {
namespace {
using Args = std::vector<std::string>;
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::readLines;

// The status stays -1 when the host cannot be spawned or waited for, or when a signal ends it, so
// no such run can pass for a real exit status.
struct Run {
  int status = -1;
  std::vector<std::string> stdoutLines, stderrLines;
};

// Runs the built host with the arguments; its output goes to files.
Run runHost(const Args& args) {
  // A fresh folder for each run keeps the output of one run out of the next; it is removed once
  // both files are read.
  auto dir = makeTemporaryDirectory();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these as its descriptors 1 and 2 before the binary starts. With files nobody
  // has to drain the output while waitpid blocks; a full pipe would leave host and test waiting
  // for each other.
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string binary = TAVRO_HOST_BINARY;
  // Holds writable copies, because argv takes char* and not const char*. It must be complete
  // before the pointers are taken, since a string added later could move the others and leave argv
  // dangling.
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  // The argument list has no count of its own: the null pointer marks its end.
  argv.push_back(nullptr);
  Run run;
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than -1, so only 0 means that pid is set.
  if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // WEXITSTATUS has a meaning only after a normal exit, hence the check of WIFEXITED first.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.stdoutLines = readLines(dir + "/out");
  run.stderrLines = readLines(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(HostOptions, ReadsEveryOption) {
  // `--help` does not cut the reading short: `--version` behind it is still seen, and so are the
  // values in front.
  auto options = parseHostOptions({"--home", "/h", "--resources", "/r", "--console", "--lifecycle", "scene", "--devtools", "--help", "--version"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->home, "/h");
  EXPECT_EQ(options->resources, "/r");
  EXPECT_TRUE(options->console);
  EXPECT_EQ(options->lifecycle, LifecycleDelivery::Scene);
  EXPECT_TRUE(options->devtools);
  EXPECT_TRUE(options->help);
  EXPECT_TRUE(options->version);
}

// The backend's entry script and its log folder must not depend on the
// working directory after start-up.
TEST(HostOptions, RelativeFoldersBecomeAbsolute) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  struct Case {
    std::string given, expected;
  };
  // Relative values are joined to the working directory: a leading `./` goes, a lone `.` gives the
  // directory without a trailing slash, and `..` is kept as written, so `../up` ends in `/../up`.
  // An absolute path passes unchanged.
  for (const auto& c : {Case{"res", std::string(cwd) + "/res"}, Case{"./a/b", std::string(cwd) + "/a/b"},
                        Case{".", cwd}, Case{"../up", std::string(cwd) + "/../up"}, Case{"/abs/r", "/abs/r"}}) {
    auto options = parseHostOptions({"--resources", c.given, "--home", c.given});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->resources, c.expected) << c.given;
    EXPECT_EQ(options->home, c.expected) << c.given;
  }
}

// A value as the next argument or after `=`; `--` ends the options.
TEST(HostOptions, TakesAValueEitherWayAndStopsAtTheEndOfOptions) {
  struct Case {
    Args args;
    std::string home;
    bool console;
  };
  // A value that looks like an option is still a relative folder, so it comes out below the
  // working directory. That result shows the text was taken as the value of `--home`.
  const std::string relative = std::filesystem::current_path().string() + "/--console";
  // `--home` takes the next argument whatever it looks like, so `--home --console` leaves the
  // console off. Given twice, the later value wins: `/a` and then `/b` gives `/b`. A closing `--`
  // with nothing behind it is accepted.
  for (const auto& c : {Case{{"--home=/h"}, "/h", false}, Case{{"--home", "/h", "--console"}, "/h", true},
                        Case{{"--home=--console"}, relative, false}, Case{{"--home", "--console"}, relative, false},
                        Case{{"--console", "--home=/a", "--home", "/b"}, "/b", true}, Case{{"--home=/h", "--"}, "/h", false}}) {
    auto options = parseHostOptions(c.args);
    ASSERT_TRUE(options) << options.error() << " " << ::testing::PrintToString(c.args);
    EXPECT_EQ(options->home, c.home) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options->console, c.console) << ::testing::PrintToString(c.args);
  }
}

TEST(HostOptions, RefusesUnknownOptionsAndMissingValues) {
  // Names are matched by case, a flag such as `--console` takes no value, and `--lifecycle`
  // accepts only known words in either form. Operands with a remote scheme are refused even after
  // `--`, unlike missing files, which are merely set aside.
  for (const auto& args : {Args{"--bogus"}, Args{"-x"}, Args{"--Home", "/h"}, Args{"--home"},
                           Args{"--home", "/h", "--resources"}, Args{"--lifecycle"}, Args{"--lifecycle", "sideways"},
                           Args{"--lifecycle=sideways"}, Args{"--console=yes"}, Args{"https://example.org/a.mp3"},
                           Args{"--home", "/h", "--", "sftp://host/a.mp3"}}) {
    auto options = parseHostOptions(args);
    // Must hold before error() is read, as there is an error only when parsing failed. Each list
    // has at least one argument, so args[0] exists.
    ASSERT_FALSE(options) << args[0];
    EXPECT_FALSE(options.error().empty()) << args[0];
  }
}

TEST(HostOptions, HostPrintsTheUsageAndExitsWithTwoOnARefusedCommandLine) {
  for (const auto& args : {Args{"--bogus"}, Args{"--home"}, Args{"--", "http://example.org/a.mp3"}}) {
    auto run = runHost(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_TRUE(run.stdoutLines.empty()) << args[0];
    // Stops here when there are fewer than two lines, because the next check indexes the second
    // one. The line before the usage is left free to say what was wrong.
    ASSERT_GE(run.stderrLines.size(), 2u) << args[0];
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(run.stderrLines[1].rfind("usage: tavro-host", 0), 0u) << run.stderrLines[1];
  }
}

// Operands are files to open: paths (from the working directory) and file://
// URIs become absolute paths; what is not an existing regular file is set
// aside as given, in the order given, after `--` as well.
TEST(HostOptions, OperandsAreExistingRegularFilesMadeAbsolute) {
  auto dir = makeTemporaryDirectory();
  tavro::testing::writeFile(dir + "/a song.mp3", "x");
  tavro::testing::writeFile(dir + "/b.ogg", "x");
  std::filesystem::create_directories(dir + "/folder");
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed just for the parse. It is
  // put back before the first ASSERT, which would leave the function early and strand later tests
  // in this folder.
  std::filesystem::current_path(dir);
  // The same song is given as a path and as a URI with `%20` for the space; both are kept, so
  // duplicates are not merged. `--gui` counts even between operands, while `--console` after `--`
  // is an operand, and ends up among the skipped because no such file exists.
  auto options = parseHostOptions({"a song.mp3", "file://" + dir + "/a%20song.mp3", "--gui", "missing.mp3", "folder", "--",
                                   "--console", "./b.ogg"});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->files, (Args{dir + "/a song.mp3", dir + "/a song.mp3", dir + "/b.ogg"}));
  EXPECT_EQ(options->skipped, (Args{"missing.mp3", "folder", "--console"}));
  EXPECT_FALSE(options->console);
  EXPECT_EQ(options->display, DisplayMode::GUI);
  std::filesystem::remove_all(dir);
}

TEST(HostOptions, TheDisplayModeIsAutomaticUnlessForced) {
  struct Case {
    Args args;
    DisplayMode expected;
  };
  // The two switches exclude each other and the last one wins: `--gui --headless` is headless, the
  // reverse order is GUI.
  for (const auto& c : {Case{{}, DisplayMode::Automatic}, Case{{"--gui"}, DisplayMode::GUI},
                        Case{{"--headless"}, DisplayMode::Headless}, Case{{"--gui", "--headless"}, DisplayMode::Headless},
                        Case{{"--headless", "--gui"}, DisplayMode::GUI}}) {
    auto options = parseHostOptions(c.args);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->display, c.expected) << ::testing::PrintToString(c.args);
  }
}

// Forced onto a display that cannot be opened, the host refuses to start.
TEST(HostOptions, HostExitsWithTwoWhenGuiIsForcedWithoutADisplay) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The child inherits the environment, so both variables have to be gone before this call. A
  // temporary home keeps the run away from the user's own data folder.
  auto run = runHost({"--gui", "--home", makeTemporaryDirectory()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.stderrLines, (std::vector<std::string>{"tavro-host: --gui: no display can be opened"}));
}

// A manifest the host cannot use whole stops it before anything starts: one
// line naming the file and the fault, status 2, nothing made in the home.
TEST(HostOptions, ABadManifestStopsTheHostWithOneLine) {
  struct Case {
    std::string manifest;
    std::string fault;
  };
  // One fault to a row: text cut off before its closing brace, a number in quotes, an id of a
  // single word, a port below 1024, an icon that was never put in the folder, and a key the host
  // does not know, which is refused rather than ignored.
  for (const auto& c : std::vector<Case>{
           {"{\"id\": \"org.example.A\", ", "not JSON: "},
           {"{\"port\": \"41000\"}", "\"port\" must be a whole number, not string"},
           {"{\"id\": \"example\"}", "\"id\" \"example\" is no application id"},
           {"{\"port\": 99}", "\"port\" 99 is not in 1024-65535"},
           {"{\"icon\": \"icon.png\"}", "icon \"icon.png\" is not there"},
           {"{\"name\": \"A\", \"colour\": \"red\"}", "unknown key \"colour\""},
       }) {
    auto resources = makeTemporaryDirectory("tavro-resources");
    tavro::testing::writeFile(resources + "/app.json", c.manifest);
    // Only the parent folder is made. The home itself does not exist yet, so finding it after the
    // run would mean the host had created it.
    auto home = makeTemporaryDirectory("tavro-home") + "/home";
    // `--headless` keeps a missing display from being what stops the host.
    auto run = runHost({"--headless", "--resources", resources, "--home", home});
    EXPECT_EQ(run.status, 2) << c.manifest;
    ASSERT_EQ(run.stderrLines.size(), 1u) << c.manifest;
    EXPECT_EQ(run.stderrLines[0].rfind("tavro-host: " + resources + "/app.json: ", 0), 0u) << run.stderrLines[0];
    EXPECT_NE(run.stderrLines[0].find(c.fault), std::string::npos) << run.stderrLines[0];
    EXPECT_TRUE(run.stdoutLines.empty());
    EXPECT_FALSE(std::filesystem::exists(home)) << c.manifest;
  }
}

TEST(HostOptions, DefaultsToTheBundledExampleAndLeavesTheHomeToTheApp) {
  char resolved[PATH_MAX];
  // The default comes back with symbolic links resolved, so the expected path goes through
  // realpath too. The buffer is filled only on success, hence the ASSERT.
  ASSERT_TRUE(::realpath(tavro::testing::bundledResources().c_str(), resolved));
  auto options = parseHostOptions({});
  ASSERT_TRUE(options) << options.error();
  // Empty means no home was given. The default depends on the application id, which the command
  // line does not carry; defaultHome takes it.
  EXPECT_EQ(options->home, "");
  EXPECT_EQ(options->resources, resolved);
  EXPECT_FALSE(options->console);
  EXPECT_EQ(options->lifecycle, LifecycleDelivery::Both);
  EXPECT_FALSE(options->help);
  EXPECT_FALSE(options->version);
  EXPECT_EQ(options->display, DisplayMode::Automatic);
}

// Each app's home is its own data folder; the example keeps the folder it
// had before apps had ids, where that is there.
TEST(HostOptions, TheDefaultHomeIsTheAppsDataFolder) {
  const std::string example = AppManifest::kDefaultId;
  const std::string users = makeTemporaryDirectory("tavro-users");
  struct Case {
    const char* xdg;  // nullptr: unset
    std::string appId;
    bool earlierThere;  // <data>/tavro exists
    std::string expected;
  };
  // An empty XDG_DATA_HOME counts as unset, which leads to `.local/share` below HOME. The earlier
  // `tavro` folder is used only for the example's id: the last row has it too, yet the other app
  // gets its own folder.
  for (const auto& c : {Case{"/data", example, false, "/data/" + example},
                        Case{"", example, false, users + "/.local/share/" + example},
                        Case{nullptr, "org.example.Other", false, users + "/.local/share/org.example.Other"},
                        Case{nullptr, example, true, users + "/.local/share/tavro"},
                        Case{nullptr, "org.example.Other", true, users + "/.local/share/org.example.Other"}}) {
    // setenv must not be given a null pointer, so the unset case takes its own branch.
    if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", users.c_str(), 1);
    // Clears what an earlier row may have made, so that only this row's flag decides whether the
    // old folder is there.
    std::filesystem::remove_all(users + "/.local");
    if (c.earlierThere) std::filesystem::create_directories(users + "/.local/share/tavro");
    EXPECT_EQ(defaultHome(c.appId), c.expected) << c.appId << " xdg=" << (c.xdg ? c.xdg : "unset")
                                               << " earlier=" << c.earlierThere;
  }
}

}  // namespace
}  // namespace platform
