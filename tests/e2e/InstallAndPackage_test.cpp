// `cmake --install` into a prefix and the Debian package: what goes where,
// run paths that never point into the source tree, the installed host
// finding its example on its own from any working directory, the desktop
// file, metainfo and manual page accepted by their checkers, and a package
// whose dependencies came from dpkg-shlibdeps and that lintian accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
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

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every distinct match of the first group of `pattern` in `text`.
std::set<std::string> matchesOf(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  return found;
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
                           "share/applications/org.tavro.Player.desktop",
                           "share/icons/hicolor/scalable/apps/org.tavro.Player.svg",
                           "share/metainfo/org.tavro.Player.metainfo.xml", "share/man/man1/tavro-host.1.gz",
                           "share/doc/tavro/copyright", "share/doc/tavro/changelog.gz"})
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
  // The desktop opens the audio files the example's backend plays with the
  // host, handing them over as arguments.
  const std::string desktopFile = contentsOf(prefix + "/share/applications/org.tavro.Player.desktop");
  EXPECT_TRUE(std::regex_search(desktopFile, std::regex(R"(\nExec=tavro-host( --gui)? %U\n)"))) << desktopFile;
  std::smatch mimeLine;
  ASSERT_TRUE(std::regex_search(desktopFile, mimeLine, std::regex(R"(\nMimeType=([^\n]*))"))) << desktopFile;
  const std::string declared = ";" + mimeLine[1].str();
  std::set<std::string> played;
  for (const auto& entry :
       fs::recursive_directory_iterator(prefix + "/share/tavro-host/Resources/public/nodejs-project")) {
    if (entry.path().string().find("/node_modules/") != std::string::npos || entry.path().extension() != ".js") continue;
    for (const auto& type : matchesOf(contentsOf(entry.path()), std::regex(R"(['"](audio/[a-z0-9.+-]+)['"])")))
      played.insert(type);
  }
  ASSERT_FALSE(played.empty()) << "the backend names no audio type";
  for (const auto& type : played) EXPECT_THAT(declared, HasSubstr(";" + type + ";")) << desktopFile;

  // The manual page: groff finds nothing to say, and it names every option
  // the host's usage lists.
  if (onPath("man")) {
    const std::string page = prefix + "/share/man/man1/tavro-host.1.gz";
    auto checked = run("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                       shellQuoted(page) + " >/dev/null");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "");
    auto rendered = run("LC_ALL=C MANWIDTH=1000 man -l " + shellQuoted(page));
    auto usage = run(shellQuoted(prefix + "/bin/tavro-host") + " --help");
    // The table's rows: "  --home DIR   …" or "  -h, --help   …".
    auto options = matchesOf(usage.output, std::regex(R"(\n  (?:-[a-z], )?(--[a-z][a-z-]*))"));
    EXPECT_GE(options.size(), 8u) << usage.output;
    for (const auto& option : options) EXPECT_THAT(rendered.output, HasSubstr(option)) << option;
    for (const char* section : {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"})
      EXPECT_THAT(rendered.output, HasSubstr(std::string("\n") + section + "\n")) << section;
  } else {
    ADD_FAILURE() << "man is not installed (scripts/setup.sh installs it)";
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

TEST(InstallAndPackage, ThePackageDependsOnWhatDpkgShlibdepsFoundAndLintianAcceptsIt) {
  if (!onPath("dpkg-shlibdeps") || !onPath("dpkg-deb")) GTEST_SKIP() << "dpkg-dev is not installed";
  Scratch scratch;
  auto packed = run("cpack --config " + shellQuoted(std::string(TAVRO_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                    shellQuoted(scratch.path));
  ASSERT_EQ(packed.status, 0) << packed.output;
  std::string package;
  for (const auto& entry : fs::directory_iterator(scratch.path))
    if (entry.path().extension() == ".deb") package = entry.path();
  ASSERT_FALSE(package.empty()) << packed.output;

  auto info = run("dpkg-deb --field " + shellQuoted(package) + " Package Depends Description");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_THAT(info.output, HasSubstr("Package: tavro"));
  // Libraries of the host, of the desktop module and of libnode, and
  // libcurl, which the host opens at run time rather than links.
  for (const char* library : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libgstreamer1.0-0", "libcurl4", "libuv1"})
    EXPECT_THAT(info.output, HasSubstr(library)) << info.output;
  // An extended description: paragraphs after the summary line.
  EXPECT_TRUE(std::regex_search(info.output, std::regex(R"(\nDescription: [^\n]+\n( [^\n]+\n){3,} \.\n)")))
      << info.output;

  auto contents = run("dpkg-deb --contents " + shellQuoted(package));
  for (const char* file : {"./usr/bin/tavro-host", "./usr/lib/tavro-host/tavro-desktop.so",
                           "./usr/share/tavro-host/Resources/public/index.html",
                           "./usr/share/applications/org.tavro.Player.desktop", "./usr/share/man/man1/tavro-host.1.gz",
                           "./usr/share/doc/tavro/copyright", "./usr/share/doc/tavro/changelog.gz"})
    EXPECT_THAT(contents.output, HasSubstr(file));
  // libnode: Debian's package where the build used it; a private copy, said
  // so, only where it was unpacked beside the source.
  const bool bundled = std::regex_search(contents.output, std::regex(R"(\./usr/lib/tavro-host/libnode\.so\.[0-9]+\n)"));
  if (bundled) {
    EXPECT_THAT(info.output, HasSubstr("its own copy of Debian's libnode"));
    EXPECT_THAT(contents.output, HasSubstr("./usr/share/doc/tavro/README.Debian"));
  } else {
    EXPECT_TRUE(std::regex_search(info.output, std::regex("Depends: [^\n]*libnode[0-9]+"))) << info.output;
  }

  // The modules lie in a private folder: no maintainer script runs ldconfig
  // (nor any other), and no trigger asks for it.
  const std::string control = scratch.path + "/control";
  auto unpacked = run("dpkg-deb --control " + shellQuoted(package) + " " + shellQuoted(control));
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm", "triggers"})
    EXPECT_FALSE(fs::exists(control + "/" + script)) << script << ": " << contentsOf(control + "/" + script);

  if (!onPath("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/setup.sh installs it)";
  auto checked = run("lintian --no-tag-display-limit " + shellQuoted(package));
  auto errors = matchesOf(checked.output, std::regex(R"((?:^|\n)(E: [^\n]*))"));
  EXPECT_THAT(errors, ::testing::IsEmpty()) << checked.output;
  EXPECT_THAT(checked.output, Not(HasSubstr("maintscript-calls-ldconfig")));
  EXPECT_THAT(checked.output, Not(HasSubstr("no-manual-page")));
}

}  // namespace
}  // namespace tavro
