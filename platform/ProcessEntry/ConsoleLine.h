#pragma once
// How a device console line splits into words: runs of blanks (space, tab,
// vertical tab, form feed, carriage return, newline) separate them.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The line's words, in order; none is empty or holds a blank.
std::vector<std::string> consoleWords(const std::string& line);

// The text after the first `count` words and the blanks that follow them, as
// typed (a JSON value or a script keeps its inner blanks); empty when the line
// has no more than `count` words.
std::string consoleTextAfter(const std::string& line, std::size_t count);

}  // namespace platform
