#pragma once
// The judgement of the login flag poll's body: does the backend say "open"?
#include <cstddef>
#include <string>
#include <string_view>

namespace tavro {

// A flag is a word; whatever the backend sends, only this much is read and judged.
inline constexpr std::size_t kFlagBodyLimit = 4096;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// cutAtEnd accepts a last sequence that is sound but cut short, which is what
// a capped read of a valid body may end in.
bool isWellFormedUtf8(std::string_view text, bool cutAtEnd);

// True when the body is well-formed UTF-8 and holds "true". A body of the full
// read limit may end in a sequence cut short by the cap.
bool flagReadsTrue(const std::string& body);

}  // namespace tavro
