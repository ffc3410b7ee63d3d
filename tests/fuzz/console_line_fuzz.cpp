// libFuzzer target for the device console's line splitting. Words are never
// empty and hold no blank; they are the line's non-blank characters in order;
// the text from word N begins with it, ends with the last word and lies in the
// line as typed.
#include <cstdint>
#include <string>

#include "ProcessEntry/ConsoleLine.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void check(bool condition, const char* what) { fuzzing::check("console_line_fuzz", condition, what); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::ConsoleLine line(text);
  const auto& words = line.words();
  std::string joined, nonBlank;
  for (const auto& w : words) {
    check(!w.empty(), "an empty word");
    for (char c : w) check(!isBlank(c), "a word holds a blank");
    joined += w;
  }
  for (char c : text)
    if (!isBlank(c)) nonBlank += c;
  check(joined == nonBlank, "the words are not the line's characters");
  for (std::size_t n = 0; n <= words.size(); ++n) {
    const std::string rest = line.textFrom(n);
    check(text.find(rest) != std::string::npos, "the text from a word is not in the line");
    if (n == words.size()) {
      check(rest.empty(), "text after the last word");
    } else {
      check(rest.compare(0, words[n].size(), words[n]) == 0, "the text from word N does not begin with it");
      check(endsWith(rest, words.back()), "the text from word N does not end with the last word");
    }
  }
  return 0;
}
