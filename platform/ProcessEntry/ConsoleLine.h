#pragma once
// A device console line, split once: its words (runs of spaces and tabs
// separate them) and where each lies in the line, so that a command's free
// text (a JSON value, a script, a title) is the line itself from one word to
// the last, inner blanks kept.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ConsoleLine {
 public:
  explicit ConsoleLine(std::string text);

  // In order; none is empty or holds a space or a tab.
  const std::vector<std::string>& words() const { return words_; }
  // The line from word `index` to the end of the last word: what follows the
  // words before it, blanks trimmed off both ends; empty past the last word.
  std::string textFrom(std::size_t index) const;

 private:
  std::string text_;
  std::vector<std::string> words_;
  std::vector<std::size_t> starts_;
};

}  // namespace platform
