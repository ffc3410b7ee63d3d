#pragma once
// Property-list value: what script-message bodies, user defaults, notification
// user info and JSON carry. Booleans, integers and reals stay apart, as NSNumber
// keeps them apart.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Value {
 public:
  using Array = std::vector<Value>;
  // The deepest nesting of arrays and dictionaries read from outside (JSON,
  // the defaults file) or written out; anything deeper is refused as invalid.
  // Copying, comparing, destroying and describing a value recurse once per
  // level, so a bound on what comes in is a bound on the stack they use.
  static constexpr std::size_t kMaxNesting = 512;
  using Dictionary = std::map<std::string, Value>;
  enum class Kind { Null, Boolean, Integer, Real, String, Array, Dictionary };

  Value() = default;  // null (NSNull)
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::uint64_t i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isReal() const { return kind() == Kind::Real; }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }

  bool boolean() const { return std::get<bool>(v_); }
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  // A number of either kind as a double.
  double number() const { return isInteger() ? static_cast<double>(integer()) : real(); }
  const std::string& string() const { return std::get<std::string>(v_); }
  const Array& array() const { return std::get<Array>(v_); }
  const Dictionary& dictionary() const { return std::get<Dictionary>(v_); }

  // Whether arrays and dictionaries nest no deeper than `limit` levels (a
  // scalar is 0 deep, [] 1, [[]] 2). Stops looking once past the limit.
  bool nestsWithin(std::size_t limit) const;

  // Plain text form used in log lines: true/false, shortest numbers, text as is.
  std::string description() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Dictionary> v_;
};

// Shortest decimal that reads back to the same double ("1.5", "1e+300", "3").
std::string shortestDecimal(double d);

// Looks a key up in a dictionary value.
const Value* lookup(const Value::Dictionary& dictionary, const std::string& key);

}  // namespace platform
