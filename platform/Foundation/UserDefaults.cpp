#include "Foundation/UserDefaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Foundation/Date.h"
#include "Foundation/Environment.h"
#include "Foundation/FileManager.h"
#include "Foundation/NSLog.h"
#include "Foundation/NeverDestroyed.h"
#include "Foundation/Result.h"

namespace platform {
namespace {

// Each value is stored as [tag, payload] so that kinds survive: "b" boolean,
// "i" integer, "r" real (non-finite as "nan", "inf", "-inf"), "s" text,
// "a" array, "d" dictionary, "n" null.
nlohmann::json encodeValue(const Value& v) {
  using J = nlohmann::json;
  switch (v.kind()) {
    case Value::Kind::Null: return J::array({"n"});
    case Value::Kind::Boolean: return J::array({"b", v.boolean()});
    case Value::Kind::Integer: return J::array({"i", v.integer()});
    case Value::Kind::Real: {
      double d = v.real();
      if (std::isnan(d)) return J::array({"r", "nan"});
      if (std::isinf(d)) return J::array({"r", d > 0 ? "inf" : "-inf"});
      return J::array({"r", d});
    }
    case Value::Kind::String: return J::array({"s", v.string()});
    case Value::Kind::Array: {
      J items = J::array();
      for (const auto& item : v.array()) items.push_back(encodeValue(item));
      return J::array({"a", items});
    }
    case Value::Kind::Dictionary: {
      J items = J::object();
      for (const auto& [k, item] : v.dictionary()) items[k] = encodeValue(item);
      return J::array({"d", items});
    }
  }
  return J::array({"n"});
}

Value decodeValue(const nlohmann::json& j) {
  const std::string tag = j.at(0).get<std::string>();
  if (tag == "n") return Value();
  const auto& p = j.at(1);
  if (tag == "b") return Value(p.get<bool>());
  if (tag == "i") return Value(p.get<std::int64_t>());
  if (tag == "r") {
    if (p.is_string()) {
      auto s = p.get<std::string>();
      if (s == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
      if (s == "inf") return Value(std::numeric_limits<double>::infinity());
      if (s == "-inf") return Value(-std::numeric_limits<double>::infinity());
      throw std::runtime_error("bad real");
    }
    return Value(p.get<double>());
  }
  if (tag == "s") return Value(p.get<std::string>());
  if (tag == "a") {
    Value::Array a;
    for (const auto& item : p) a.push_back(decodeValue(item));
    return Value(std::move(a));
  }
  if (tag == "d") {
    Value::Dictionary d;
    for (auto it = p.begin(); it != p.end(); ++it) d[it.key()] = decodeValue(it.value());
    return Value(std::move(d));
  }
  throw std::runtime_error("bad tag");
}

// Each level of a value takes two levels of the file ([tag, payload]), and a
// scalar inside the deepest container one more.
constexpr std::size_t kMaxFileNesting = 2 * Value::kMaxNesting + 1;

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("nested too deep") {}
};

constexpr char kStoreName[] = "standard-defaults.json";
constexpr char kTemporaryInfix[] = ".tmp-";

// Writes `contents` to a file of a unique name beside `path`, flushes it to
// the disk, renames it over `path` and flushes the folder, so that after a
// power cut the store is either the old file or the new one, never empty.
// A failure says why; the temporary file is then gone.
Result<void> writeDurably(const std::string& folder, const std::string& path, const std::string& contents) {
  std::string temporary = path + kTemporaryInfix + "XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Failure{std::string("cannot create a file in ") + folder + ": " + std::strerror(errno)};
  auto fail = [&](const char* step) {
    std::string reason = std::string(step) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Failure{reason};
  };
  const char* at = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
  // The rename is durable once the folder is; the new file is in place
  // either way, so a folder that cannot be synced is no failure of the write.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Temporary files a killed process left behind: nothing else reads them.
void removeLeftoverTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = std::string(kStoreName) + kTemporaryInfix;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Moves the file to `base`, or `base-2`, `base-3`, ... : never onto a file
// kept earlier, so two launches in one second both keep theirs.
std::string moveAside(const std::string& from, const std::string& base) {
  for (int n = 1;; ++n) {
    std::string to = n == 1 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return to;
    // A file system that cannot refuse to replace: look first.
    if (::access(to.c_str(), F_OK) == 0) continue;
    std::rename(from.c_str(), to.c_str());
    return to;
  }
}

}  // namespace

std::string UserDefaults::encode(const Value::Dictionary& all) {
  // A text that is not UTF-8 cannot come from the platform's strings; write it
  // with replacement characters rather than lose the whole store.
  return encodeValue(Value(all)).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Value::Dictionary> UserDefaults::decode(const std::string& text) {
  try {
    // The parser builds its tree without recursion; the decoder does recurse,
    // so nothing deeper than a value may nest is let through to it.
    auto depthCheck = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (static_cast<std::size_t>(depth) > kMaxFileNesting) throw TooDeep();
      return true;
    };
    Value v = decodeValue(nlohmann::json::parse(text, depthCheck));
    if (!v.isDictionary()) return std::nullopt;
    return v.dictionary();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string UserDefaults::storePath() {
  const auto& home = applicationPaths().home;
  return home.empty() ? std::string() : home + "/Library/Preferences/" + kStoreName;
}

UserDefaults& UserDefaults::standardUserDefaults() {
  static NeverDestroyed<UserDefaults> d;
  return d.get();
}

UserDefaults::UserDefaults() {
  auto path = storePath();
  if (path.empty()) return;
  removeLeftoverTemporaries(path.substr(0, path.rfind('/')));
  auto text = readFile(path);
  if (!text) return;
  if (auto decoded = decode(*text)) {
    values_ = std::move(*decoded);
    return;
  }
  // Keep what could not be read for whoever wants to look at it; start empty.
  std::string aside = moveAside(path, path + ".unreadable-" + std::to_string(static_cast<long long>(Clock::wallNow())));
  NSLog("Tavro: user defaults could not be read; kept aside as " + aside + ", starting with empty defaults");
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->isDictionary()) return std::nullopt;
  return v->dictionary();
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->isNumber()) return v->number();
  if (v->isBoolean()) return v->boolean() ? 1 : 0;
  if (v->isString()) {
    char* end = nullptr;
    double d = std::strtod(v->string().c_str(), &end);
    return end && end != v->string().c_str() ? d : 0;
  }
  return 0;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
  // Stored, it could not be read back at the next start; the store is kept.
  if (!value.nestsWithin(Value::kMaxNesting - 1)) {
    NSLog("Tavro: user defaults refused a value nested too deep for key " + key);
    return;
  }
  std::lock_guard lock(mutex_);
  values_[key] = value;
  persist();
}

void UserDefaults::setDouble(double value, const std::string& key) { setObject(Value(value), key); }

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
  persist();
}

void UserDefaults::persist() {
  auto path = storePath();
  if (path.empty()) return;
  auto dir = path.substr(0, path.rfind('/'));
  ::mkdir((applicationPaths().home + "/Library").c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  // Every change writes the whole store, so a failed write is made good by
  // the next one that succeeds.
  if (auto written = writeDurably(dir, path, encode(values_)); !written)
    NSLog("Tavro: user defaults could not be written (" + written.error() + "); the change is kept in memory only");
}

}  // namespace platform
