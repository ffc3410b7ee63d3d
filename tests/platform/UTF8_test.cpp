/*
 * Runs a table of byte strings through the strict UTF-8 check and the prefix check and compares
 * both verdicts with the expected ones. The two differ only for text that ends inside a sequence
 * more bytes could still complete, which the prefix check accepts.
 */
#include "Foundation/UTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool wellFormed;
  bool wellFormedPrefix;
};

// The boundaries of each sequence length, the forms that are refused, and
// sequences cut at the end, which only the prefix form accepts.
TEST(UTF8, JudgesEachFormAtItsBoundaries) {
  // The explicit length of 3 keeps the NUL, where a plain literal would stop at "a". In the last
  // row, e0 needs a second byte of at least a0, so no continuation can repair e0 80 and the prefix
  // check refuses it too.
  const Case cases[] = {
      {"Empty", "", true, true},
      {"AsciiWithNul", std::string("a\0b", 3), true, true},
      {"TwoByteLowestAndHighest", "\xc2\x80\xdf\xbf", true, true},
      {"ThreeByteLowestAndHighest", "\xe0\xa0\x80\xef\xbf\xbf", true, true},
      {"LastBeforeAndFirstAfterSurrogates", "\xed\x9f\xbf\xee\x80\x80", true, true},
      {"FourByteLowestAndHighest", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true, true},
      {"StrayTrailingByte", "a\x80", false, false},
      {"OverlongTwoByte", "\xc1\xbf", false, false},
      {"OverlongThreeByte", "\xe0\x9f\xbf", false, false},
      {"OverlongFourByte", "\xf0\x8f\xbf\xbf", false, false},
      {"EncodedSurrogate", "\xed\xa0\x80", false, false},
      {"AboveTheLastCodePoint", "\xf4\x90\x80\x80", false, false},
      {"LeadByteOutOfRange", "\xf5\x80\x80\x80", false, false},
      {"ByteFF", "\xff", false, false},
      {"CutInTheMiddleOfText", "\xe4\xbc a", false, false},
      {"CutAfterTheLead", "ok\xc3", false, true},
      {"CutAfterTwoOfFour", "ok\xf0\x9f", false, true},
      {"CutButAlreadyUnsound", "ok\xe0\x80", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWellFormedUTF8(c.text), c.wellFormed) << c.name;
    EXPECT_EQ(isWellFormedUTF8Prefix(c.text), c.wellFormedPrefix) << c.name;
  }
}

}  // namespace
}  // namespace platform
