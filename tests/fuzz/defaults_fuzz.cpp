// libFuzzer target for the user defaults file decoder. Any text is decoded;
// what decodes nests within the limit and survives encode and decode again
// unchanged (compared by encoding, which tells NaN and kinds apart).
#include <cstdint>
#include <string>

#include "Foundation/UserDefaults.h"
#include "tests/fuzz/FuzzCheck.h"

using platform::UserDefaults;
using platform::Value;

namespace {
void check(bool condition, const char* what) { fuzzing::check("defaults_fuzz", condition, what); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = UserDefaults::decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  check(Value(*decoded).nestsWithin(Value::kMaxNesting), "a decoded store nests past the limit");
  const std::string encoded = UserDefaults::encode(*decoded);
  auto again = UserDefaults::decode(encoded);
  check(again.has_value(), "an encoded store does not decode");
  check(UserDefaults::encode(*again) == encoded, "an encoded store decodes to another store");
  return 0;
}
