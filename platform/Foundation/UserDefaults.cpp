#include "Foundation/UserDefaults.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "Foundation/Date.h"
#include "Foundation/Environment.h"
#include "Foundation/FileManager.h"
#include "Foundation/NSLog.h"

namespace platform {
namespace {

// Each value is stored as [tag, payload] so that kinds survive: "b" boolean,
// "i" integer, "r" real (non-finite as "nan", "inf", "-inf"), "s" text,
// "x" text that is not UTF-8 (its bytes in hex), "a" array, "d" dictionary,
// "n" null.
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
    case Value::Kind::String: {
      // Text that is not UTF-8 cannot be written as a JSON string (the writer
      // throws); its bytes are kept as hex so that it still round-trips.
      try {
        (void)J(v.string()).dump();
        return J::array({"s", v.string()});
      } catch (const J::type_error&) {
        std::string hex;
        for (unsigned char c : v.string()) {
          hex += "0123456789abcdef"[c >> 4];
          hex += "0123456789abcdef"[c & 15];
        }
        return J::array({"x", hex});
      }
    }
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
  if (tag == "x") {
    auto hex = p.get<std::string>();
    if (hex.size() % 2) throw std::runtime_error("bad hex");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return Value(std::move(bytes));
  }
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

}  // namespace

std::string UserDefaults::encode(const Value::Dictionary& all) { return encodeValue(Value(all)).dump(1); }

std::optional<Value::Dictionary> UserDefaults::decode(const std::string& text) {
  try {
    Value v = decodeValue(nlohmann::json::parse(text));
    if (!v.isDictionary()) return std::nullopt;
    return v.dictionary();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string UserDefaults::storePath() {
  const auto& home = applicationPaths().home;
  return home.empty() ? std::string() : home + "/Library/Preferences/standard-defaults.json";
}

UserDefaults& UserDefaults::standardUserDefaults() {
  static auto* d = new UserDefaults;
  return *d;
}

UserDefaults::UserDefaults() {
  auto path = storePath();
  if (path.empty()) return;
  auto text = readFile(path);
  if (!text) return;
  if (auto decoded = decode(*text)) {
    values_ = std::move(*decoded);
    return;
  }
  // Keep what could not be read for whoever wants to look at it; start empty.
  std::string aside = path + ".unreadable-" + std::to_string(static_cast<long long>(Clock::wallNow()));
  std::rename(path.c_str(), aside.c_str());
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
  ::mkdir((applicationPaths().home + "/Library").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  writeFileAtomically(path, encode(values_));
}

}  // namespace platform
