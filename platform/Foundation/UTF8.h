#pragma once
// One judgement of UTF-8 for everything that checks text: the JSON writer and
// the login's flag and hand-off.
#include <string_view>

namespace platform {

// Well-formed UTF-8: no stray trailing bytes, no overlong forms, no encoded
// surrogates, nothing above U+10FFFF. NUL is a character like any other.
bool isWellFormedUTF8(std::string_view text);

// As above, except that the text may end part-way through a sequence that is
// sound so far: what a capped read of well-formed text may end in.
bool isWellFormedUTF8Prefix(std::string_view text);

}  // namespace platform
