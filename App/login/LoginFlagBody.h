#pragma once
// The judgement of the login flag poll's body: does the backend say "open"?
#include <cstddef>
#include <string>

namespace tavro {

// A flag is a word; whatever the backend sends, only this much is read and judged.
inline constexpr std::size_t kFlagBodyLimit = 4096;

// True when the body is well-formed UTF-8 and holds "true". A body of the full
// read limit may end in a sequence cut short by the cap.
bool flagReadsTrue(const std::string& body);

}  // namespace tavro
