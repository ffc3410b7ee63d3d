#include "Shell/BackendToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::string makeToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without randomness there is no secret to give, and a guessable one
    // would only look like protection.
    if (n <= 0) {
      std::fputs("tavro-host: no random bytes for the backend's token\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace

const std::string& backendToken() {
  static const std::string token = makeToken();
  return token;
}

}  // namespace platform
