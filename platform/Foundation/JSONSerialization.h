#pragma once
#include <optional>
#include <string>

#include "Foundation/Value.h"

namespace platform {

struct JSONSerialization {
  // Compact UTF-8 JSON. Fails (nullopt) on a non-finite number or text that is
  // not valid UTF-8, or on arrays and dictionaries nested deeper than
  // Value::kMaxNesting. U+2028 and U+2029 are written escaped so the output is
  // also a safe script literal.
  static std::optional<std::string> dataWithJSONObject(const Value& value);
  // Parses any JSON value (fragments allowed); nullopt on malformed input and
  // on nesting deeper than Value::kMaxNesting. An escaped lone UTF-16
  // surrogate reads as U+FFFD.
  // Whole numbers become integers, numbers with a fraction or exponent reals.
  static std::optional<Value> JSONObjectWithData(const std::string& data);
};

}  // namespace platform
