#include "App/login/LoginFlagBody.h"

#include <string_view>

namespace tavro {

bool isWellFormedUtf8(std::string_view text, bool cutAtEnd) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= trailing; ++k) {
      if (i + k >= text.size()) return cutAtEnd;
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < low || byte > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += trailing + 1;
  }
  return true;
}

bool flagReadsTrue(const std::string& body) {
  return isWellFormedUtf8(body, body.size() >= kFlagBodyLimit) && body.find("true") != std::string::npos;
}

}  // namespace tavro
