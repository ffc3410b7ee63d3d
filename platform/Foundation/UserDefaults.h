#pragma once
// Durable user defaults: kept in the application's home under
// Library/Preferences, read at first use, written atomically on every change.
// Every kind round-trips exactly (booleans, integers and reals stay apart;
// non-finite reals included).
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/Value.h"

namespace platform {

template <class T>
class NeverDestroyed;

class UserDefaults {
 public:
  static UserDefaults& standardUserDefaults();

  std::optional<Value> objectForKey(const std::string& key) const;
  // The stored dictionary, or nothing when absent or of another kind.
  std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;
  // The stored number (or numeric text), 0 otherwise.
  double doubleForKey(const std::string& key) const;
  void setObject(const Value& value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Where the file lives (for tests and tools).
  static std::string storePath();
  // Encoding of the file, exposed for tests.
  static std::string encode(const Value::Dictionary& all);
  static std::optional<Value::Dictionary> decode(const std::string& text);

 private:
  friend class NeverDestroyed<UserDefaults>;
  UserDefaults();
  void persist();
  mutable std::mutex mutex_;
  Value::Dictionary values_;
};

}  // namespace platform
