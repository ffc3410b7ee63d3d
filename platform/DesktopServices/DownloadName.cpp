/*
 * Turns a suggested download name into a newly created file. plainFileName strips the text to a
 * bare name, unusedFileName numbers it until its callback reports it free, and reserveDownloadFile
 * joins that search to an exclusive create. reserveDownloadFile does not strip the name itself, so
 * that has to be done before. isAppDownloadAddress is a separate test on the address.
 */
#include "DesktopServices/DownloadName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string plainFileName(const std::string& suggested) {
  std::string name = suggested;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string kept;
  // unsigned char keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and
  // drop.
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) kept += char(c);
  auto first = kept.find_first_not_of(". ");
  kept = first == std::string::npos ? std::string() : kept.substr(first);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
  return kept.empty() ? "download" : kept;
}

std::string unusedFileName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  auto dot = name.rfind('.');
  // A dot in front starts no extension: ".env" becomes ".env (1)".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!taken(candidate)) return candidate;
  }
}

bool isAppDownloadAddress(const std::string& uri, const std::string& appOrigin) {
  return uri.rfind(appOrigin + "/", 0) == 0 || uri.rfind("blob:" + appOrigin + "/", 0) == 0;
}

std::optional<std::string> reserveDownloadFile(const std::string& folder, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto chosen = unusedFileName(name, [&](const std::string& candidate) {
      struct stat info;
      // lstat counts a dangling symlink as taken, matching O_EXCL, which refuses one too.
      return ::lstat((folder + "/" + candidate).c_str(), &info) == 0;
    });
    std::string path = folder + "/" + chosen;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;  // taken between the look and the open: look again
  }
  return std::nullopt;
}

}  // namespace platform
