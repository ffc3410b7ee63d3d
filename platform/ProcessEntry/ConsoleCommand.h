#pragma once
// A console command as a row of a table: the words that name it, the
// arguments it takes, one line saying what it does, and what carries it out.
// Reading a line against the table, the usage lines and the errors for a
// line that fits no row all come from the rows, so a new command is one row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/Value.h"
#include "ProcessEntry/ConsoleLine.h"

namespace platform {

// Why a line was not carried out; it becomes the answer's `error: ` line.
struct ConsoleError {
  std::string message;
};

struct ConsoleArgument {
  enum class Kind {
    Word,    // any one word
    Choice,  // one of `choices`
    Number,  // a whole number from `low` to `high`
    Flag,    // the word `name` itself, or nothing (always optional)
    Text,    // the rest of the line as typed (always last)
    JSON,    // the rest of the line, a JSON value (always last)
  };
  Kind kind = Kind::Word;
  std::string name;  // as the usage shows it (URL, N, JSON)
  std::vector<std::string> choices;
  std::int64_t low = 0, high = 0;
  bool optional = false;

  static ConsoleArgument word(std::string name) { return make(Kind::Word, std::move(name)); }
  static ConsoleArgument choice(std::vector<std::string> choices) {
    auto argument = make(Kind::Choice, "");
    argument.choices = std::move(choices);
    return argument;
  }
  static ConsoleArgument number(std::string name, std::int64_t low, std::int64_t high, bool optional = false) {
    auto argument = make(Kind::Number, std::move(name), optional);
    argument.low = low;
    argument.high = high;
    return argument;
  }
  static ConsoleArgument flag(std::string word) { return make(Kind::Flag, std::move(word), true); }
  static ConsoleArgument text(std::string name) { return make(Kind::Text, std::move(name)); }
  static ConsoleArgument json(std::string name) { return make(Kind::JSON, std::move(name)); }

  // As the usage shows it: NAME, a | b, [NAME].
  std::string synopsis() const;

 private:
  static ConsoleArgument make(Kind kind, std::string name, bool optional = false) {
    ConsoleArgument argument;
    argument.kind = kind;
    argument.name = std::move(name);
    argument.optional = optional;
    return argument;
  }
};

// A command's arguments as read from the line, by position in its row.
class ConsoleArguments {
 public:
  // The word or text as typed; empty for an optional one not given.
  const std::string& text(std::size_t index) const { return texts_.at(index); }
  bool given(std::size_t index) const { return given_.at(index); }
  std::int64_t number(std::size_t index) const { return numbers_.at(index); }
  const Value& json(std::size_t index) const { return json_.at(index); }

 private:
  friend struct ConsoleMatch;
  std::vector<std::string> texts_;
  std::vector<bool> given_;
  std::vector<std::int64_t> numbers_;
  std::vector<Value> json_;
};

// How a command answers: what it prints goes to `out`, before the closing
// line. A command that answers later (once an engine has) takes `later()` and
// calls it once with its output and whether it succeeded.
class ConsoleAnswer {
 public:
  using Later = std::function<void(const std::string& output, Result<void> outcome)>;
  ConsoleAnswer(std::ostream& out, Later later) : out(out), later_(std::move(later)) {}
  std::ostream& out;
  Later later() {
    deferred_ = true;
    return later_;
  }
  bool deferred() const { return deferred_; }

 private:
  Later later_;
  bool deferred_ = false;
};

struct ConsoleCommand {
  std::vector<std::string> verb;  // one or two words: quit, audio route-change
  std::vector<ConsoleArgument> arguments;
  std::string usage;  // one line: what the command does
  std::function<void(const ConsoleArguments&, ConsoleAnswer&)> run;

  std::string synopsis() const;  // the verb and the arguments: audio route-change N
};

// The row a line names, with its arguments read; a ConsoleError saying what
// does not fit (an unknown verb, a missing, extra or wrong argument, text that
// is not JSON) otherwise.
struct ConsoleMatch {
  const ConsoleCommand* command = nullptr;
  ConsoleArguments arguments;

  static ConsoleMatch find(const std::vector<ConsoleCommand>& table, const ConsoleLine& line);
};

// One line per row: the synopsis, padded to one column, then the usage.
std::vector<std::string> consoleHelpLines(const std::vector<ConsoleCommand>& table);

}  // namespace platform
