// Which file the app scheme serves for a request path.
// The fixture is a resources folder with public/ beside a secret file and a
// sibling folder whose name starts like public's, and links in and out.
#include "WebKitGTK/AppScheme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::writeFile;

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

class AppScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    base = realPath(makeTemporaryDirectory("tavro-scheme"));
    publicFolder = base + "/public";
    writeFile(publicFolder + "/index.html", "<!DOCTYPE html>");
    writeFile(publicFolder + "/css/a.css", "body {}");
    writeFile(publicFolder + "/a b.txt", "spaced");
    writeFile(publicFolder + "/%2e%2e/x.txt", "a folder literally named %2e%2e");
    writeFile(base + "/secret.txt", "outside");
    writeFile(base + "/public-old/secret.txt", "outside, in a sibling");
    link("css/a.css", "inside-link");
    link("css", "alias");
    link("../secret.txt", "outside-link");
    link(base + "/secret.txt", "absolute-link");
    link("..", "parent");
    link("../public-old/secret.txt", "sibling-link");
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (publicFolder + "/" + name).c_str()), 0) << name;
  }

  std::optional<std::string> resolve(const std::string& uriPath) const {
    return resolveAppSchemePath(publicFolder, uriPath);
  }

  std::string base;
  std::string publicFolder;
};

TEST_F(AppScheme, RefusesEveryPathThatLeavesPublic) {
  const std::vector<std::string> attempts = {
      "/../secret.txt",
      "/css/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/.%2e/secret.txt",
      "/%2e./secret.txt",
      "/..%2fsecret.txt",
      "/css%2f..%2f..%2fsecret.txt",
      "/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/..%5csecret.txt",
      "/..\\secret.txt",
      "/css\\..\\..\\secret.txt",
      "/" + base + "/secret.txt",
      "/%2F" + base.substr(1) + "/secret.txt",
      "/outside-link",
      "/absolute-link",
      "/parent/secret.txt",
      "/parent/public/../secret.txt",
      "/sibling-link",
      "/parent/public-old/secret.txt",
  };
  for (const auto& path : attempts) EXPECT_EQ(resolve(path), std::nullopt) << path;
}

// A NUL would end the path early at the system call and serve index.html.
TEST_F(AppScheme, RefusesANulByteRawOrEncoded) {
  EXPECT_EQ(resolve("/index.html%00.png"), std::nullopt);
  EXPECT_EQ(resolve(std::string("/index.html\0.png", 16)), std::nullopt);
}

TEST_F(AppScheme, RefusesMalformedEscapesMissingFilesAndDirectories) {
  for (const std::string path : {"/index.html%", "/index.html%2", "/%zzindex.html", "/missing.html", "/css",
                                 "/css/", "/alias", "/%2e%2e"})
    EXPECT_EQ(resolve(path), std::nullopt) << path;
}

TEST_F(AppScheme, ServesFilesInsidePublicIgnoringQueryAndFragment) {
  const std::string index = publicFolder + "/index.html";
  const std::string css = publicFolder + "/css/a.css";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", index},
      {"", index},
      {"/?next=/../secret.txt", index},
      {"/#top", index},
      {"/index.html", index},
      {"//index.html", index},
      {"/css/a.css", css},
      {"/css/./a.css", css},
      {"/css/a.css?v=3", css},
      {"/css/a.css#section", css},
      {"/index.html?path=%2e%2e%2fsecret.txt#..", index},
      {"/a%20b.txt", publicFolder + "/a b.txt"},
      // Escapes are decoded once: this names the folder called "%2e%2e".
      {"/%252e%252e/x.txt", publicFolder + "/%2e%2e/x.txt"},
      // Links that stay inside are followed to the file they name.
      {"/inside-link", css},
      {"/alias/a.css", css},
  };
  for (const auto& [path, file] : cases) EXPECT_EQ(resolve(path), std::optional<std::string>(file)) << path;
}

// The resources are often reached through a link (the build folder links the
// source tree's); the inside test is made on the folder's real path.
TEST_F(AppScheme, ServesFromAPublicFolderReachedThroughALink) {
  ASSERT_EQ(::symlink(publicFolder.c_str(), (base + "/via").c_str()), 0);
  EXPECT_EQ(resolveAppSchemePath(base + "/via", "/css/a.css"), std::optional<std::string>(publicFolder + "/css/a.css"));
  EXPECT_EQ(resolveAppSchemePath(base + "/via", "/outside-link"), std::nullopt);
  EXPECT_EQ(resolveAppSchemePath(base + "/missing", "/index.html"), std::nullopt);
}

}  // namespace
}  // namespace platform
