// `cmake --install` into a prefix and the Debian package: what goes where,
// run paths that never point into the source tree, the installed host
// finding its example on its own from any working directory, the desktop
// file and metainfo accepted by their validators, and a package whose
// dependencies came from dpkg-shlibdeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::onPath;
namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string output;  // standard output and error together
};

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) ran.output += buffer.data();
  int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A temporary folder that goes with the test: an install is tens of megabytes.
struct Scratch {
  Scratch() : path(testing::makeTemporaryDirectory("tavro-install")) {}
  ~Scratch() { fs::remove_all(path); }
  std::string path;
};

std::string runPathOf(const std::string& file) {
  auto ran = run("readelf -d " + shellQuoted(file));
  std::smatch match;
  static const std::regex kPath(R"(\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\])");
  return std::regex_search(ran.output, match, kPath) ? match[1].str() : "";
}

bool backendAnswers() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  return static_cast<bool>(client.Get("/__qishui-open-flag"));
}

TEST(InstallAndPackage, AnInstalledHostRunsFromItsPrefixAlone) {
  Scratch scratch;
  const std::string prefix = scratch.path + "/prefix";
  auto installed = run("cmake --install " + shellQuoted(TAVRO_BUILD_DIR) + " --prefix " + shellQuoted(prefix));
  ASSERT_EQ(installed.status, 0) << installed.output;

  for (const char* file : {"bin/tavro-host", "lib/tavro-host/tavro-desktop.so",
                           "share/tavro-host/Resources/public/index.html",
                           "share/tavro-host/Resources/public/nodejs-project/main.js",
                           // the backend's packages beside it, as npm ci left them
                           "share/tavro-host/Resources/public/nodejs-project/node_modules/music-metadata/package.json",
                           "share/applications/org.tavro.Player.desktop",
                           "share/icons/hicolor/scalable/apps/org.tavro.Player.svg",
                           "share/metainfo/org.tavro.Player.metainfo.xml"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  std::vector<std::string> extensions;
  for (const auto& entry : fs::directory_iterator(prefix + "/lib/tavro-host/web-process"))
    extensions.push_back(entry.path().filename());
  EXPECT_EQ(extensions.size(), 1u);

  // Every ELF file: no run path, or one relative to itself; never a folder of
  // the build or the source.
  std::vector<std::string> elves;
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (entry.is_regular_file() && (entry.path().parent_path().filename() == "bin" ||
                                    entry.path().string().find(".so") != std::string::npos))
      elves.push_back(entry.path());
  ASSERT_GE(elves.size(), 3u);
  for (const auto& file : elves) {
    auto path = runPathOf(file);
    EXPECT_TRUE(path.empty() || path.rfind("$ORIGIN", 0) == 0) << file << ": " << path;
    EXPECT_THAT(path, Not(HasSubstr(TAVRO_SOURCE_DIR))) << file;
    EXPECT_THAT(path, Not(HasSubstr(TAVRO_BUILD_DIR))) << file;
  }
  // The installed host needs nothing of the build tree to start.
  auto needs = run("env -u LD_LIBRARY_PATH ldd " + shellQuoted(prefix + "/bin/tavro-host"));
  EXPECT_THAT(needs.output, Not(HasSubstr("not found"))) << needs.output;
  EXPECT_THAT(needs.output, Not(HasSubstr(TAVRO_SOURCE_DIR))) << needs.output;

  if (onPath("desktop-file-validate")) {
    auto valid = run("desktop-file-validate " + shellQuoted(prefix + "/share/applications/org.tavro.Player.desktop"));
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed (scripts/setup.sh installs it)";
  }
  if (onPath("appstreamcli")) {
    auto valid = run("appstreamcli validate --no-net " + shellQuoted(prefix + "/share/metainfo/org.tavro.Player.metainfo.xml"));
    EXPECT_EQ(valid.status, 0) << valid.output;
  } else {
    ADD_FAILURE() << "appstreamcli is not installed (scripts/setup.sh installs it)";
  }

  // From another working directory and without --resources, the installed
  // host runs the installed example: its backend starts and answers.
  const std::string elsewhere = scratch.path + "/elsewhere";
  fs::create_directories(elsewhere);
  const std::string home = scratch.path + "/home";
  // The launcher goes to the other folder, drops the build's binary that
  // HostProcess names, and runs the installed one with the rest.
  testing::HostProcess host(home, {"--headless"}, {},
                            {"sh", "-c", "cd \"$0\" && shift && exec \"$0/../prefix/bin/tavro-host\" \"$@\"", elsewhere});
  // This host's own backend: it logs its start in the home, and answers.
  ASSERT_TRUE(eventually(
      [&] { return !testing::readLines(home + "/Documents/tavro-backend.log").empty() && backendAnswers(); }, 20));
  auto dump = host.command("ui dump");
  EXPECT_TRUE(dump.ok) << dump.error;
  EXPECT_THAT(dump.output, ::testing::Contains(HasSubstr("url=tavro-app://localhost/index.html")));
  EXPECT_EQ(host.finish(), 0);
  auto log = testing::readLines(host.standardErrorPath());
  EXPECT_THAT(log, ::testing::Contains("Tavro: cwd=" + fs::canonical(elsewhere).string()));
  const std::string resources = fs::canonical(prefix + "/share/tavro-host/Resources");
  EXPECT_THAT(log, ::testing::Contains("Tavro: resources=" + resources));
}

TEST(InstallAndPackage, ThePackageDependsOnWhatDpkgShlibdepsFound) {
  if (!onPath("dpkg-shlibdeps") || !onPath("dpkg-deb")) GTEST_SKIP() << "dpkg-dev is not installed";
  Scratch scratch;
  auto packed = run("cpack --config " + shellQuoted(std::string(TAVRO_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                    shellQuoted(scratch.path));
  ASSERT_EQ(packed.status, 0) << packed.output;
  std::string package;
  for (const auto& entry : fs::directory_iterator(scratch.path))
    if (entry.path().extension() == ".deb") package = entry.path();
  ASSERT_FALSE(package.empty()) << packed.output;

  auto info = run("dpkg-deb --field " + shellQuoted(package) + " Package Depends");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_THAT(info.output, HasSubstr("Package: tavro"));
  // Libraries of the host, of the desktop module and of the private libnode,
  // and libcurl, which the host opens at run time rather than links.
  for (const char* library : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libgstreamer1.0-0", "libcurl4"})
    EXPECT_THAT(info.output, HasSubstr(library)) << info.output;
  // The system's libnode, or what the one packaged with the host needs.
  EXPECT_TRUE(std::regex_search(info.output, std::regex("libnode[0-9]+|libuv1"))) << info.output;

  auto contents = run("dpkg-deb --contents " + shellQuoted(package));
  for (const char* file : {"./usr/bin/tavro-host", "./usr/lib/tavro-host/tavro-desktop.so",
                           "./usr/share/tavro-host/Resources/public/index.html",
                           "./usr/share/tavro-host/Resources/public/nodejs-project/node_modules/music-metadata/package.json",
                           "./usr/share/applications/org.tavro.Player.desktop"})
    EXPECT_THAT(contents.output, HasSubstr(file));
}

}  // namespace
}  // namespace tavro
