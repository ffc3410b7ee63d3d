// A headless host, --help and --version load nothing of the desktop: no GTK,
// no WebKit, no GStreamer, no sound-server client and not the host's own
// desktop module. The Node runtime (libnode, through the host's runtime
// module) is loaded only by a run that starts the backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "App/diagnostics/DiagnosticLog.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using testing::eventually;
using testing::HostProcess;

const std::regex kDesktopLibrary(R"((libgtk-|libgdk-|libwebkit|libjavascriptcore|libgst|libpulse|tavro-desktop))");

std::vector<std::string> desktopLines(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (std::regex_search(line, kDesktopLibrary)) found.push_back(line);
  return found;
}

bool mapsAny(const std::vector<std::string>& lines, const std::string& name) {
  for (const auto& line : lines)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

bool mapsLibnode(const std::vector<std::string>& lines) { return mapsAny(lines, "libnode.so"); }

bool backendAnswers() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  return static_cast<bool>(client.Get("/__qishui-open-flag"));
}

// Without any display in its environment the automatic choice is headless too,
// and it must not open the desktop to find that out.
const std::vector<std::string> kNoDisplay = {"env",           "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                             "GDK_BACKEND",   "-u", "BROADWAY_DISPLAY",
                                             "XDG_RUNTIME_DIR=/nonexistent"};

TEST(HeadlessFootprint, ARunningHeadlessHostMapsNoDesktopLibrary) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> launcher;
  };
  for (const auto& c : {Case{"--headless", {"--headless"}, {}}, Case{"automatic, no display", {}, kNoDisplay}}) {
    SCOPED_TRACE(c.name);
    auto home = testing::makeTemporaryDirectory("tavro-footprint");
    HostProcess host(home, c.arguments, {}, c.launcher);
    ASSERT_TRUE(eventually(backendAnswers, 15));
    ASSERT_TRUE(host.command("ui dump").ok);
    auto maps = testing::readLines("/proc/" + std::to_string(host.pid()) + "/maps");
    ASSERT_TRUE(mapsLibnode(maps)) << "the maps do not show the runtime, so they show nothing";
    EXPECT_THAT(desktopLines(maps), ::testing::IsEmpty());
    EXPECT_EQ(host.finish(), 0);
    EXPECT_TRUE(eventually([] { return !backendAnswers(); }, 5));
  }
}

// The dynamic loader's own record of every file it opens, for a run that ends
// by itself.
std::vector<std::string> filesLoadedBy(const std::string& option) {
  auto dir = testing::makeTemporaryDirectory("tavro-footprint");
  std::string command = "LD_DEBUG=files LD_DEBUG_OUTPUT=" + dir + "/ld '" TAVRO_HOST_BINARY "' " + option +
                        " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    for (auto& line : testing::readLines(entry.path())) lines.push_back(std::move(line));
  return lines;
}

// Nor the runtime: libnode bound at exec is what kept the signal handlers
// from being installed for most of a start's first 100 ms.
TEST(HeadlessFootprint, HelpAndVersionLoadNeitherTheDesktopNorTheRuntime) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    auto loaded = filesLoadedBy(option);
    ASSERT_TRUE(mapsAny(loaded, "libstdc++.so")) << "the loader's record does not show the C++ library, so it shows nothing";
    EXPECT_THAT(desktopLines(loaded), ::testing::IsEmpty());
    EXPECT_FALSE(mapsLibnode(loaded));
    EXPECT_FALSE(mapsAny(loaded, "tavro-node-runtime"));
  }
}

// A host whose runtime module is missing (here: the host alone in a folder
// of its own) says why in the backend's log and runs on without a backend.
TEST(HeadlessFootprint, AHostWithoutItsRuntimeModuleRunsOnWithoutABackend) {
  auto folder = testing::makeTemporaryDirectory("tavro-footprint");
  auto alone = folder + "/bin/tavro-host";
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::copy_file(TAVRO_HOST_BINARY, alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  auto home = testing::makeTemporaryDirectory("tavro-footprint");
  // The launcher drops the build's binary that HostProcess names and runs the
  // copy with the rest.
  HostProcess host(home, {"--headless", "--resources", TAVRO_SOURCE_DIR "/Resources"}, {},
                   {"sh", "-c", "shift && exec \"$0\" \"$@\"", alone});
  ASSERT_TRUE(host.command("ui dump").ok);
  auto log = testing::logMessagesIn(home, kNodeLogFile);
  const std::string why = "Node 运行时加载失败，Node 未启动：tavro-node-runtime.so is neither at " + folder +
                          "/bin/tavro-node-runtime.so nor at " + folder + "/bin/../lib/tavro-host/tavro-node-runtime.so";
  EXPECT_THAT(log, ::testing::Contains(why));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("Node 线程启动")));
  EXPECT_FALSE(mapsLibnode(testing::readLines("/proc/" + std::to_string(host.pid()) + "/maps")));
  EXPECT_FALSE(backendAnswers());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavro
