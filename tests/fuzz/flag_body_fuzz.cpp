// libFuzzer target for the login flag body test, against GLib's UTF-8
// validation: a body shorter than the read limit reads true exactly when it
// is valid UTF-8 holding "true"; a body of the limit may also end in a cut
// sequence, and only its last three bytes may be what GLib refuses. GLib
// refuses NUL, which is sound UTF-8, so NULs are shown to it as another byte.
#include <glib.h>

#include <cstdint>
#include <string>

#include "App/login/LoginFlagBody.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
void check(bool condition, const char* what) { fuzzing::check("flag_body_fuzz", condition, what); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const bool verdict = tavro::flagReadsTrue(body);
  const bool holdsTrue = body.find("true") != std::string::npos;
  std::string forGLib = body;
  for (char& c : forGLib)
    if (c == '\0') c = 'x';
  const gchar* end = nullptr;
  const bool valid = g_utf8_validate_len(forGLib.data(), forGLib.size(), &end);
  if (size < tavro::kFlagBodyLimit) {
    check(verdict == (valid && holdsTrue), "a short body judged unlike GLib");
    return 0;
  }
  if (valid && holdsTrue) check(verdict, "a valid body of the limit holding true refused");
  if (verdict) {
    check(holdsTrue, "a body without true reads true");
    std::size_t goodPrefix = static_cast<std::size_t>(end - forGLib.data());
    check(size - goodPrefix <= 3, "a body invalid before its end reads true");
  }
  return 0;
}
