/*
 * Checks text in one forward pass: the lead byte fixes how many bytes must follow and the range of
 * the first of them, and both public checks share that pass, differing only in how they judge a
 * sequence cut off by the end.
 */
#include "Foundation/UTF8.h"

#include <cstddef>

namespace platform {
namespace {

bool validate(std::string_view text, bool mayEndCut) {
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
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= trailing; ++k) {
      // Bytes that are present are checked before the end is reached, so a final E2 82 passes as a
      // prefix while a final E0 80 fails even there.
      if (i + k >= text.size()) return mayEndCut;
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < low || byte > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += trailing + 1;
  }
  return true;
}

}  // namespace

bool isWellFormedUTF8(std::string_view text) { return validate(text, false); }

bool isWellFormedUTF8Prefix(std::string_view text) { return validate(text, true); }

}  // namespace platform
