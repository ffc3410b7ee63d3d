// libFuzzer target for the JSON-to-value conversion and back. Any text is
// parsed; what parses nests no deeper than the limit, writes back (unless it
// holds a number too large for a double) and reads back to the same value.
// Text the JSON parser itself takes, nested within the limit, must parse.
// Long inputs (see scripts/fuzz.sh) reach far past the limit.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/JSONSerialization.h"
#include "tests/fuzz/FuzzCheck.h"

using platform::JSONSerialization;
using platform::Value;

namespace {

void check(bool condition, const char* what) { fuzzing::check("json_fuzz", condition, what); }

// Deepest nesting of brackets outside strings; meaningful for valid JSON.
std::size_t bracketDepth(const std::string& text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool allFinite(const Value& v) {
  if (v.isReal()) return std::isfinite(v.real());
  if (v.isArray())
    for (const auto& item : v.array())
      if (!allFinite(item)) return false;
  if (v.isDictionary())
    for (const auto& [k, item] : v.dictionary())
      if (!allFinite(item)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = JSONSerialization::JSONObjectWithData(text);
  if (!parsed) {
    check(bracketDepth(text) > Value::kMaxNesting || !nlohmann::json::accept(text), "valid JSON within the limit refused");
    return 0;
  }
  check(parsed->nestsWithin(Value::kMaxNesting), "a parsed value nests past the limit");
  auto written = JSONSerialization::dataWithJSONObject(*parsed);
  if (!written) {
    check(!allFinite(*parsed), "a parsed value could not be written");
    return 0;
  }
  auto again = JSONSerialization::JSONObjectWithData(*written);
  check(again.has_value(), "written JSON does not parse");
  check(*again == *parsed, "written JSON reads back to another value");
  return 0;
}
