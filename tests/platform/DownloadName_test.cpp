// Where a download from the app's page lands: a plain name, never a file that
// is there already; and the artwork cache's names for pictures.
#include "DesktopServices/DownloadName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "DesktopServices/MediaPlayer2.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {

// Checks the naming rules for downloads and cached pictures, mostly as tables of inputs and
// expected results. A suggested name is first reduced to a plain one, then a taken name is given a
// number, with a set of names standing in for the folder. The same numbering is tried on a real
// temporary folder, where the helper here reads a file whole to show that its text survived. The
// rest covers which addresses count as the app's own and how a picture's bytes and declared type
// decide its name.
std::string contents(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(DownloadName, SuggestedNamesBecomePlainFileNames) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"song.mp3", "song.mp3"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"..", "download"},
      {"", "download"},
      {" .hidden. ", "hidden"},
      {"tab\there\n.txt", "tabhere.txt"},
      {"Ünïcode — name.flac", "Ünïcode — name.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainFileName(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, ATakenNameGetsTheFirstFreeNumber) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* chosen;
  } cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a (1).txt"},
      {"a.txt", {"a.txt", "a (1).txt", "a (2).txt"}, "a (3).txt"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
      {"README", {"README"}, "README (1)"},
      {"a.txt", {"a (1).txt"}, "a.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unusedFileName(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.chosen) << c.name;
}

// Each reservation is a new file of its own, and nothing already there is
// touched, a dangling link included.
TEST(DownloadName, ReservingMakesANewFileEachTime) {
  auto folder = tavro::testing::makeTemporaryDirectory("tavro-downloads");
  tavro::testing::writeFile(folder + "/a.txt", "kept");
  // exists() follows a link and would report this name as free. The reservation has to see the
  // link itself and skip to number 2.
  std::filesystem::create_symlink(folder + "/nowhere", folder + "/a (1).txt");
  auto first = reserveDownloadFile(folder, "a.txt");
  auto second = reserveDownloadFile(folder, "a.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, folder + "/a (2).txt");
  EXPECT_EQ(*second, folder + "/a (3).txt");
  EXPECT_EQ(contents(folder + "/a.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(folder + "/nowhere"));
  EXPECT_FALSE(reserveDownloadFile(folder + "/missing", "a.txt"));
  std::filesystem::remove_all(folder);
}

// The whole origin has to match: localhost.example.org starts with the same text as the app's
// address, so a bare prefix test would let it in. A blob address is judged by the origin inside
// it.
TEST(DownloadName, OnlyTheAppsOwnAddressesMayDownload) {
  const std::string app = "tavro-app://localhost";
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"tavro-app://localhost/music/a.mp3", true},
      {"blob:tavro-app://localhost/6f1c", true},
      {"http://127.0.0.1:3213/api/export?token=t", false},
      {"tavro-app://localhost.example.org/a", false},
      {"blob:https://example.org/6f1c", false},
      {"http://example.org/a.mp3", false},
      {"data:text/plain,hi", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAppDownloadAddress(c.uri, app), c.own) << c.uri;
}

TEST(ArtworkCache, OnlyPicturesOfTheKindTheySayAreKeptNamedByContent) {
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 rest";
  // The length is spelled out because the bytes include zeros, where a plain C string would end: 4
  // + 4 + 8 = 16.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  auto name = artworkFileName(png, "image/png");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 64u + 4u);
  EXPECT_EQ(name->substr(64), ".png");
  EXPECT_EQ(artworkFileName(png, "image/png"), name);
  EXPECT_NE(artworkFileName(png + "x", "image/png"), name);
  EXPECT_EQ(artworkFileName(jpeg, "image/jpeg")->substr(64), ".jpg");
  EXPECT_EQ(artworkFileName(webp, "image/webp")->substr(64), ".webp");
  // The declared type has to agree with the bytes, so a PNG offered as a JPEG gets no name.
  EXPECT_FALSE(artworkFileName(png, "image/jpeg"));
  EXPECT_FALSE(artworkFileName("<svg/>", "image/svg+xml"));
  EXPECT_FALSE(artworkFileName("<html>", "text/html"));
  EXPECT_FALSE(artworkFileName("", "image/png"));
}

}  // namespace
}  // namespace platform
