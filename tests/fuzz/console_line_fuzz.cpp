// libFuzzer target for the device console's line splitting. Words are never
// empty and hold no blank; they are the line's non-blank characters in order;
// the text after N words begins with word N+1 and is a tail of the line.
#include <cstdint>
#include <string>

#include "ProcessEntry/ConsoleLine.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void check(bool condition, const char* what) { fuzzing::check("console_line_fuzz", condition, what); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto words = platform::consoleWords(line);
  std::string joined, nonBlank;
  for (const auto& w : words) {
    check(!w.empty(), "an empty word");
    for (char c : w) check(!isBlank(c), "a word holds a blank");
    joined += w;
  }
  for (char c : line)
    if (!isBlank(c)) nonBlank += c;
  check(joined == nonBlank, "the words are not the line's characters");
  for (std::size_t n = 0; n <= words.size(); ++n) {
    const std::string rest = platform::consoleTextAfter(line, n);
    check(rest.size() <= line.size() && line.compare(line.size() - rest.size(), rest.size(), rest) == 0,
          "the text after the words is not a tail of the line");
    if (n == words.size()) check(rest.empty(), "text after the last word");
    else check(rest.compare(0, words[n].size(), words[n]) == 0, "the text after N words does not begin with the next");
  }
  return 0;
}
