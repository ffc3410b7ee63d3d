#pragma once
// The backend's standard output and error, as the host shows them: on the
// host's standard error, one line per line, each beginning "node: ", so that
// standard output stays the console's and a reader can tell whose a line is.
#include <functional>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr std::string_view kBackendLinePrefix = "node: ";

// Splits one stream's writes into prefixed lines; a line ends with "\n".
// Each whole line goes to `write` in one call, so lines from two streams
// never tear each other. Not thread-safe: one per stream, on the runtime's thread.
class PrefixedLines {
 public:
  explicit PrefixedLines(std::function<void(const std::string& line)> write) : write_(std::move(write)) {}
  void append(std::string_view bytes);
  // What is left without a newline, as a line of its own; at the end.
  void finish();

 private:
  std::function<void(const std::string&)> write_;
  std::string pending_;
};

// Writes a whole line to the host's standard error in one write.
void writeToStandardError(const std::string& line);

}  // namespace tavro
