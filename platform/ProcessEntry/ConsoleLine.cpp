#include "ProcessEntry/ConsoleLine.h"

namespace platform {
namespace {

// The same blanks for both functions, so the text after N words always
// begins with word N+1.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<std::string> consoleWords(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string consoleTextAfter(const std::string& line, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t w = 0; w < count; ++w) {
    while (i < line.size() && isBlank(line[i])) ++i;
    while (i < line.size() && !isBlank(line[i])) ++i;
  }
  while (i < line.size() && isBlank(line[i])) ++i;
  return line.substr(i);
}

}  // namespace platform
