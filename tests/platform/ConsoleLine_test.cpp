// The device console's line splitting: words, and the text after them as typed.
#include "ProcessEntry/ConsoleLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ConsoleLine, SplitsOnAnyBlankAndKeepsTheRestAsTyped) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::size_t after;
    std::string rest;
  };
  for (const auto& c : {Case{"web post tavroPlayback {\"a\": [1, 2]}", {"web", "post", "tavroPlayback", "{\"a\":", "[1,", "2]}"}, 3, "{\"a\": [1, 2]}"},
                        Case{"web\tpost \t ch\t[1]", {"web", "post", "ch", "[1]"}, 3, "[1]"},
                        Case{"  ui  tap  Close  now ", {"ui", "tap", "Close", "now"}, 2, "Close  now "},
                        Case{"quit", {"quit"}, 1, ""}, Case{" \t\r\n", {}, 0, ""}, Case{"", {}, 2, ""}}) {
    EXPECT_EQ(consoleWords(c.line), c.words) << c.line;
    EXPECT_EQ(consoleTextAfter(c.line, c.after), c.rest) << c.line;
  }
}

}  // namespace
}  // namespace platform
