#include "WebKitGTK/AppSchemePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes once; nothing for a malformed escape.
std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool hasParentSegment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::optional<std::string> resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath) {
  auto decoded = percentDecoded(uriPath.substr(0, uriPath.find_first_of("?#")));
  if (!decoded) return std::nullopt;
  // A NUL would cut the path short at the system call; a backslash is no
  // separator here, but nothing legitimate needs one.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  // The engine already folds dot segments, so one left over was encoded to
  // slip past it.
  if (hasParentSegment(*decoded)) return std::nullopt;

  std::string relative = decoded->substr(std::min(decoded->find_first_not_of('/'), decoded->size()));
  if (relative.empty()) relative = "index.html";

  auto root = realPath(publicFolder);
  if (!root) return std::nullopt;
  auto file = realPath(*root + "/" + relative);
  if (!file) return std::nullopt;
  // The trailing "/" keeps a sibling such as public-old/ from passing as inside.
  const std::string inside = *root == "/" ? "/" : *root + "/";
  if (file->compare(0, inside.size(), inside) != 0) return std::nullopt;

  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

}  // namespace platform
