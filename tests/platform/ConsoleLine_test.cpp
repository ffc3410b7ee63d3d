// The device console's line splitting: words, and the text from a word on as typed.
#include "ProcessEntry/ConsoleLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ConsoleLine, SplitsOnSpacesAndTabsAndKeepsTheRestAsTyped) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::size_t from;
    std::string rest;
  };
  // The number is the index, from 0, of the word where the rest begins. In the third line, index 2
  // gives "Close  now": the two inner spaces stay and the trailing one goes. An index at or past
  // the end, as with "quit" and 1, gives an empty rest.
  for (const auto& c : {Case{"web post tavroPlayback {\"a\": [1, 2]}", {"web", "post", "tavroPlayback", "{\"a\":", "[1,", "2]}"}, 3, "{\"a\": [1, 2]}"},
                        Case{"web\tpost \t ch\t[1,\t2]\t", {"web", "post", "ch", "[1,", "2]"}, 3, "[1,\t2]"},
                        Case{"  ui  tap  Close  now ", {"ui", "tap", "Close", "now"}, 2, "Close  now"},
                        Case{"quit", {"quit"}, 1, ""}, Case{" \t\t ", {}, 0, ""}, Case{"", {}, 2, ""}}) {
    ConsoleLine line(c.line);
    EXPECT_EQ(line.words(), c.words) << c.line;
    EXPECT_EQ(line.textFrom(c.from), c.rest) << c.line;
  }
}

}  // namespace
}  // namespace platform
