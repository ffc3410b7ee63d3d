// libFuzzer target for the app scheme's path resolver. Two resources folders
// hold the same public/ (files, a folder with an index and one without, a
// FIFO, links inside and links leading out) beside different outside worlds:
// in one a secret file, a sibling public-old/ and a folder with an index, in
// the other nothing or something of another kind at those names. Whatever the
// request path, a path that resolves names a regular file inside its public/,
// and both folders give the same outcome: nothing outside is ever found, nor
// told apart by what is answered.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "WebKitGTK/AppScheme.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Outcome = platform::AppSchemeTarget::Outcome;

void check(bool condition, const char* what) { fuzzing::check("scheme_path_fuzz", condition, what); }

void write(const std::string& path) { std::ofstream(path) << "x"; }

// Makes a resources folder and gives the real path of its public/.
std::string makeResources(bool worldOutside) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-scheme-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) fuzzing::fail("scheme_path_fuzz", "no temporary folder");
  char* real = ::realpath(pattern.c_str(), nullptr);
  std::string root = real;
  ::free(real);
  std::string pub = root + "/public";
  ::mkdir(pub.c_str(), 0700);
  ::mkdir((pub + "/assets").c_str(), 0700);
  ::mkdir((pub + "/music").c_str(), 0700);
  write(pub + "/index.html");
  write(pub + "/assets/app.js");
  write(pub + "/music/index.html");
  write(pub + "/a b%.css");
  (void)::mkfifo((pub + "/pipe").c_str(), 0600);
  (void)::symlink("assets/app.js", (pub + "/inside-link.js").c_str());
  (void)::symlink("music", (pub + "/music-link").c_str());
  (void)::symlink("missing.html", (pub + "/dangling").c_str());
  (void)::symlink("../secret.txt", (pub + "/outside-link").c_str());
  (void)::symlink("../secret-dir", (pub + "/outside-folder-link").c_str());
  (void)::symlink("..", (pub + "/parent").c_str());
  (void)::symlink(root.c_str(), (pub + "/root-link").c_str());
  (void)::symlink((pub + "/assets").c_str(), (pub + "/absolute-inside-link").c_str());
  (void)::symlink("../public-old", (pub + "/sibling-link").c_str());
  if (worldOutside) {
    write(root + "/secret.txt");
    ::mkdir((root + "/secret-dir").c_str(), 0700);
    write(root + "/secret-dir/index.html");
    ::mkdir((root + "/public-old").c_str(), 0700);
    write(root + "/public-old/index.html");
  } else {
    // What is a file in the other world is a folder here, and the reverse.
    ::mkdir((root + "/secret.txt").c_str(), 0700);
    write(root + "/secret.txt/index.html");
    write(root + "/public-old");
  }
  return pub;
}

// The real paths of the two public/ folders, made once.
const std::string& publicWithWorld() {
  static const std::string* folder = new std::string(makeResources(true));
  return *folder;
}
const std::string& publicWithout() {
  static const std::string* folder = new std::string(makeResources(false));
  return *folder;
}

// What the path is inside public/, for comparing the two folders' answers.
std::string inside(const std::string& pub, const platform::AppSchemeTarget& target) {
  if (target.outcome != Outcome::Found) return {};
  check(target.file.compare(0, pub.size() + 1, pub + "/") == 0, "a resolved path lies outside public/");
  char* real = ::realpath(target.file.c_str(), nullptr);
  check(real != nullptr && target.file == real, "a resolved path is not a real path");
  ::free(real);
  struct stat info {};
  check(::lstat(target.file.c_str(), &info) == 0 && S_ISREG(info.st_mode), "a resolved path is not a regular file");
  if (target.folderIndex)
    check(target.file.size() >= 11 && target.file.compare(target.file.size() - 11, 11, "/index.html") == 0,
          "a folder's index is not its index.html");
  return target.file.substr(pub.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string& with = publicWithWorld();
  const std::string& without = publicWithout();
  const auto a = platform::resolveAppSchemePath(with, path);
  const auto b = platform::resolveAppSchemePath(without, path);
  const std::string fileA = inside(with, a);
  const std::string fileB = inside(without, b);
  check(a.outcome == b.outcome, "what lies outside public/ changes the outcome");
  check(fileA == fileB && a.folderIndex == b.folderIndex, "what lies outside public/ changes the file");
  return 0;
}
