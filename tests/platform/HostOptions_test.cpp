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

#include "tests/support/TestHome.h"

extern "C" char** environ;

namespace platform {
namespace {
using Args = std::vector<std::string>;
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::readLines;

struct Run {
  int status = -1;
  std::vector<std::string> stdoutLines, stderrLines;
};

// Runs the built host with the arguments; its output goes to files.
Run runHost(const Args& args) {
  auto dir = makeTemporaryDirectory();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string binary = TAVRO_HOST_BINARY;
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run run;
  pid_t pid = 0;
  if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.stdoutLines = readLines(dir + "/out");
  run.stderrLines = readLines(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(HostOptions, ReadsEveryOption) {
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
  const std::string relative = std::filesystem::current_path().string() + "/--console";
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
  for (const auto& args : {Args{"--bogus"}, Args{"-x"}, Args{"--Home", "/h"}, Args{"--home"},
                           Args{"--home", "/h", "--resources"}, Args{"--lifecycle"}, Args{"--lifecycle", "sideways"},
                           Args{"--lifecycle=sideways"}, Args{"--console=yes"}, Args{"https://example.org/a.mp3"},
                           Args{"--home", "/h", "--", "sftp://host/a.mp3"}}) {
    auto options = parseHostOptions(args);
    ASSERT_FALSE(options) << args[0];
    EXPECT_FALSE(options.error().empty()) << args[0];
  }
}

TEST(HostOptions, HostPrintsTheUsageAndExitsWithTwoOnARefusedCommandLine) {
  for (const auto& args : {Args{"--bogus"}, Args{"--home"}, Args{"--", "http://example.org/a.mp3"}}) {
    auto run = runHost(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_TRUE(run.stdoutLines.empty()) << args[0];
    ASSERT_GE(run.stderrLines.size(), 2u) << args[0];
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
  std::filesystem::current_path(dir);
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
  auto run = runHost({"--gui", "--home", makeTemporaryDirectory()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.stderrLines, (std::vector<std::string>{"tavro-host: --gui: no display can be opened"}));
}

TEST(HostOptions, DefaultsToTheBundledExampleAndTheDataHome) {
  char resolved[PATH_MAX];
  ASSERT_TRUE(::realpath(tavro::testing::bundledResources().c_str(), resolved));
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string expected;
  };
  for (const auto& c : {Case{"/data", "/users/me", "/data/tavro"}, Case{"", "/users/me", "/users/me/.local/share/tavro"},
                        Case{nullptr, "/users/me", "/users/me/.local/share/tavro"}}) {
    if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", c.home, 1);
    auto options = parseHostOptions({});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->home, c.expected);
    EXPECT_EQ(options->resources, resolved);
    EXPECT_FALSE(options->console);
    EXPECT_EQ(options->lifecycle, LifecycleDelivery::Both);
    EXPECT_FALSE(options->help);
    EXPECT_FALSE(options->version);
    EXPECT_EQ(options->display, DisplayMode::Automatic);
  }
}

}  // namespace
}  // namespace platform
