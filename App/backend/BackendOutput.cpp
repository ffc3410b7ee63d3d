/*
 * Cuts a byte stream into prefixed lines, keeping an unfinished tail between calls, and writes
 * finished lines to standard error.
 */
#include "App/backend/BackendOutput.h"

#include <unistd.h>

namespace tavro {

// Given "ab" and then "c\nd", it writes "node: abc\n" in one call and leaves "d" in pending_.
void PrefixedLines::append(std::string_view bytes) {
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    std::string line(kBackendLinePrefix);
    line += pending_;
    line.append(bytes.substr(0, newline + 1));
    pending_.clear();
    write_(line);
    bytes.remove_prefix(newline + 1);
  }
}

void PrefixedLines::finish() {
  if (pending_.empty()) return;
  std::string line(kBackendLinePrefix);
  line += pending_;
  line += '\n';
  pending_.clear();
  write_(line);
}

void writeToStandardError(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    // One write may take only part of the line, so the next starts at done.
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tavro
