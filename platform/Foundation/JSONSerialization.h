#pragma once
#include <optional>
#include <string>

#include "Foundation/Value.h"

namespace platform {

struct JSONSerialization {
  // Compact UTF-8 JSON. Fails (nullopt) on a non-finite number or text that is
  // not valid UTF-8. U+2028 and U+2029 are written escaped so the output is
  // also a safe script literal.
  static std::optional<std::string> dataWithJSONObject(const Value& value);
  // Parses any JSON value (fragments allowed); nullopt on malformed input.
  // Whole numbers become integers, numbers with a fraction or exponent reals.
  static std::optional<Value> JSONObjectWithData(const std::string& data);
};

}  // namespace platform
