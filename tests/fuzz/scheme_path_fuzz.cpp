// libFuzzer target for the app scheme's path resolver. A small public/ holds
// files, a folder, a link inside and links leading out, beside a sibling
// public-old/ and a secret file. Whatever the request path, a path that
// resolves names a regular file inside public/.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "WebKitGTK/AppScheme.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void check(bool condition, const char* what) { fuzzing::check("scheme_path_fuzz", condition, what); }

void write(const std::string& path) { std::ofstream(path) << "x"; }

// The real path of public/, made once.
const std::string& publicFolder() {
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-scheme-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) fuzzing::fail("scheme_path_fuzz", "no temporary folder");
    char* real = ::realpath(pattern.c_str(), nullptr);
    std::string root = real;
    ::free(real);
    std::string pub = root + "/public";
    ::mkdir(pub.c_str(), 0700);
    ::mkdir((pub + "/assets").c_str(), 0700);
    ::mkdir((root + "/public-old").c_str(), 0700);
    write(pub + "/index.html");
    write(pub + "/assets/app.js");
    write(pub + "/a b%.css");
    write(root + "/secret.txt");
    write(root + "/public-old/index.html");
    (void)::symlink("assets/app.js", (pub + "/inside-link.js").c_str());
    (void)::symlink("../secret.txt", (pub + "/outside-link").c_str());
    (void)::symlink(root.c_str(), (pub + "/root-link").c_str());
    (void)::symlink("../public-old", (pub + "/sibling-link").c_str());
    return new std::string(pub);
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& pub = publicFolder();
  auto resolved = platform::resolveAppSchemePath(pub, std::string(reinterpret_cast<const char*>(data), size));
  if (!resolved) return 0;
  check(resolved->compare(0, pub.size() + 1, pub + "/") == 0, "a resolved path lies outside public/");
  char* real = ::realpath(resolved->c_str(), nullptr);
  check(real != nullptr && *resolved == real, "a resolved path is not a real path");
  ::free(real);
  struct stat info {};
  check(::lstat(resolved->c_str(), &info) == 0 && S_ISREG(info.st_mode), "a resolved path is not a regular file");
  return 0;
}
