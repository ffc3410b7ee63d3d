/*
 * Splits a line into words once and keeps where each starts, so that free text can be cut from the
 * original line.
 */
#include "ProcessEntry/ConsoleLine.h"

namespace platform {
namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

ConsoleLine::ConsoleLine(std::string text) : text_(std::move(text)) {
  std::size_t i = 0;
  while (i < text_.size()) {
    while (i < text_.size() && isBlank(text_[i])) ++i;
    std::size_t start = i;
    while (i < text_.size() && !isBlank(text_[i])) ++i;
    // Blanks at the end leave i equal to start, and no empty word is stored.
    if (i > start) {
      starts_.push_back(start);
      words_.push_back(text_.substr(start, i - start));
    }
  }
}

std::string ConsoleLine::textFrom(std::size_t index) const {
  if (index >= words_.size()) return {};
  std::size_t end = starts_.back() + words_.back().size();
  return text_.substr(starts_[index], end - starts_[index]);
}

}  // namespace platform
