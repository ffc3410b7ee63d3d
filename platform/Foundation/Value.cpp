/*
 * Walks a value recursively to bound its nesting or render it as text, with helpers for number
 * text and key lookup.
 */
#include "Foundation/Value.h"

#include <charconv>
#include <cmath>

namespace platform {

std::string shortestDecimal(double d) {
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. No
  // terminator is written; the end pointer gives the length.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, result.ptr);
}

bool Value::nestsWithin(std::size_t limit) const {
  if (isArray()) {
    // The container itself uses up a level, so [] fails limit 0 and passes 1. Testing before
    // subtracting also keeps the unsigned limit from wrapping.
    if (limit == 0) return false;
    for (const auto& item : array())
      if (!item.nestsWithin(limit - 1)) return false;
  } else if (isDictionary()) {
    if (limit == 0) return false;
    for (const auto& [key, item] : dictionary())
      if (!item.nestsWithin(limit - 1)) return false;
  }
  return true;
}

std::string Value::description() const {
  switch (kind()) {
    case Kind::Null: return "<null>";
    case Kind::Boolean: return boolean() ? "true" : "false";
    case Kind::Integer: return std::to_string(integer());
    case Kind::Real: return shortestDecimal(real());
    case Kind::String: return string();
    case Kind::Array: {
      std::string out = "(";
      for (std::size_t i = 0; i < array().size(); ++i) out += (i ? ", " : "") + array()[i].description();
      return out + ")";
    }
    case Kind::Dictionary: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : dictionary()) {
        out += (first ? "" : "; ") + k + " = " + v.description();
        first = false;
      }
      return out + "}";
    }
  }
  return {};
}

// The result points into the dictionary, so it must not outlive the entry; a missing key gives
// null.
const Value* lookup(const Value::Dictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace platform
