#include "WebKitGTK/AppSchemePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform {
namespace {

using Outcome = AppSchemeTarget::Outcome;

// As the kernel allows (SYMLOOP_MAX on Linux).
constexpr int kMostLinks = 40;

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

// The segments between slashes, empty ones left out.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string joined(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path += name;
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Resolves a path one segment at a time from the public folder's real path,
// following links by their text. Once a step leaves the folder the walk may
// only go back down the folder's own path; anything else is refused without
// asking the file system, so what lies outside never shows in the outcome.
class Walk {
 public:
  explicit Walk(std::string root) : root_(std::move(root)) {}

  enum class Kind { Folder, File, Missing, Refused };
  struct Step {
    Kind kind;
    std::string path;
  };

  Step from(std::string current, std::vector<std::string> names) {
    // Taken from the back, so the names go in reversed.
    std::vector<std::string> pending(names.rbegin(), names.rend());
    Kind kind = Kind::Folder;
    while (!pending.empty()) {
      const std::string name = pending.back();
      pending.pop_back();
      if (name == ".") continue;
      if (name == "..") {
        current = parentOf(current);
        continue;
      }
      const std::string next = joined(current, name);
      if (!inside(current)) {
        // Outside, only the way back in: each step an ancestor of the folder.
        if (!inside(next) && !isAncestorOfRoot(next)) return {Kind::Refused, {}};
        current = next;
        continue;
      }
      struct stat info {};
      if (::lstat(next.c_str(), &info) != 0) {
        if (errno == ENOENT) return {Kind::Missing, {}};
        return {Kind::Refused, {}};
      }
      if (S_ISLNK(info.st_mode)) {
        auto target = linkText(next);
        if (!target || ++links_ > kMostLinks) return {Kind::Refused, {}};
        if ((*target)[0] == '/') current.assign(1, '/');
        auto parts = segments(*target);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        current = next;
        continue;
      }
      if (!S_ISREG(info.st_mode)) return {Kind::Refused, {}};
      // A file with more to come is used as a folder: not there.
      if (!pending.empty()) return {Kind::Missing, {}};
      current = next;
      kind = Kind::File;
    }
    // Ending outside: a link to the folder's parent, or to somewhere above it.
    if (!inside(current)) return {Kind::Refused, {}};
    return {kind, current};
  }

 private:
  bool inside(const std::string& path) const {
    if (root_ == "/") return true;
    return path == root_ || (path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0 &&
                             path[root_.size()] == '/');
  }
  bool isAncestorOfRoot(const std::string& path) const {
    const std::string prefix = path == "/" ? "/" : path + "/";
    return root_.compare(0, prefix.size(), prefix) == 0;
  }
  static std::optional<std::string> linkText(const std::string& link) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  std::string root_;
  int links_ = 0;
};

AppSchemeTarget refused() { return {}; }
AppSchemeTarget notFound() { return {Outcome::NotFound, {}, false}; }

}  // namespace

AppSchemeTarget resolveAppSchemePath(const std::string& publicFolder, const std::string& uriPath) {
  auto decoded = percentDecoded(uriPath.substr(0, uriPath.find_first_of("?#")));
  if (!decoded) return refused();
  // A NUL would cut the path short at the system call; a backslash is no
  // separator here, but nothing legitimate needs one.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return refused();
  const auto names = segments(*decoded);
  // The engine already folds dot segments, so one left over was encoded to
  // slip past it.
  for (const auto& name : names)
    if (name == "..") return refused();

  auto root = realPath(publicFolder);
  if (!root) return refused();
  Walk walk(*root);
  auto step = walk.from(*root, names);
  const bool slashAtEnd = decoded->empty() || decoded->back() == '/';
  switch (step.kind) {
    case Walk::Kind::Refused: return refused();
    case Walk::Kind::Missing: return notFound();
    case Walk::Kind::File:
      // "a.css/" names a folder that is not there.
      if (slashAtEnd) return notFound();
      return {Outcome::Found, step.path, false};
    case Walk::Kind::Folder: break;
  }
  auto index = walk.from(step.path, {"index.html"});
  switch (index.kind) {
    case Walk::Kind::Refused: return refused();
    case Walk::Kind::File: return {Outcome::Found, index.path, true};
    case Walk::Kind::Missing:
    case Walk::Kind::Folder: return notFound();
  }
  return refused();
}

AppSchemeTarget withHistoryFallback(const std::string& publicFolder, const std::string& uriPath,
                                    AppSchemeTarget target) {
  if (target.outcome != Outcome::NotFound) return target;
  auto decoded = percentDecoded(uriPath.substr(0, uriPath.find_first_of("?#")));
  if (!decoded) return target;
  auto names = segments(*decoded);
  if (!names.empty() && names.back().find('.') != std::string::npos) return target;
  auto index = resolveAppSchemePath(publicFolder, "/index.html");
  return index.outcome == Outcome::Found ? index : target;
}

}  // namespace platform
