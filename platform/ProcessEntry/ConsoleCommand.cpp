/*
 * Matches a console line against a table of commands and reads its arguments as the matching row
 * describes them. The row's verb must open the line; its arguments then take the remaining words
 * from left to right through one shared index, and words left over are refused. Results go into
 * parallel lists with one entry per argument of the row. Failures are thrown as ConsoleError, and
 * the synopsis built here serves both the usage hints and the help.
 */
#include "ProcessEntry/ConsoleCommand.h"

#include <algorithm>
#include <charconv>

#include "Foundation/JSONSerialization.h"

namespace platform {
namespace {
std::string joined(const std::vector<std::string>& parts, const std::string& between, const std::string& last) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last separator also joins a list of two: with ", " and " or ", two parts give "a or b"
    // and three give "a, b or c".
    if (i > 0) out += i + 1 == parts.size() ? last : between;
    out += parts[i];
  }
  return out;
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::int64_t n = 0;
  // The whole text must be consumed, so "12x", "+5" and the empty string give nothing, as does a
  // number too large for 64 bits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

[[noreturn]] void refuse(const ConsoleCommand& row, const std::string& why) {
  throw ConsoleError{why + "; usage: " + row.synopsis()};
}
}  // namespace

std::string ConsoleArgument::synopsis() const {
  std::string shown = kind == Kind::Choice ? joined(choices, " | ", " | ") : name;
  return optional ? "[" + shown + "]" : shown;
}

std::string ConsoleCommand::synopsis() const {
  std::vector<std::string> parts = verb;
  for (const auto& argument : arguments) parts.push_back(argument.synopsis());
  return joined(parts, " ", " ");
}

ConsoleMatch ConsoleMatch::find(const std::vector<ConsoleCommand>& table, const ConsoleLine& line) {
  const auto& words = line.words();
  const ConsoleCommand* row = nullptr;
  // The first match wins, so a row whose verb begins another row's verb must stand after it, or
  // the longer one is never reached.
  for (const auto& command : table)
    if (command.verb.size() <= words.size() && std::equal(command.verb.begin(), command.verb.end(), words.begin())) {
      row = &command;
      break;
    }
  if (!row) {
    std::vector<std::string> second;
    for (const auto& command : table)
      if (!words.empty() && command.verb.size() > 1 && command.verb[0] == words[0]) second.push_back(command.verb[1]);
    std::string known = second.empty() ? "help lists the commands" : words[0] + " takes " + joined(second, ", ", " or ");
    throw ConsoleError{"unknown command: " + line.textFrom(0) + "; " + known};
  }

  ConsoleMatch match;
  match.command = row;
  auto& read = match.arguments;
  std::size_t at = row->verb.size();
  for (const auto& argument : row->arguments) {
    std::string text;
    std::int64_t number = 0;
    Value json;
    bool present = at < words.size();
    using Kind = ConsoleArgument::Kind;
    // A flag that does not match leaves its word in place for the next argument.
    if (argument.kind == Kind::Flag) present = present && words[at] == argument.name;
    // An optional number is there when the next word is one (a range error
    // then says so); otherwise the word is left for what follows.
    if (argument.kind == Kind::Number && argument.optional) present = present && wholeNumber(words[at]);
    if (!present && !argument.optional) refuse(*row, "missing " + argument.synopsis());
    if (present) {
      switch (argument.kind) {
        case Kind::Text:
        case Kind::JSON:
          // Takes the rest of the line and moves the index to the end, so a required argument
          // after this one would be reported missing.
          text = line.textFrom(at);
          at = words.size();
          if (argument.kind == Kind::JSON) {
            auto value = JSONSerialization::JSONObjectWithData(text);
            if (!value) throw ConsoleError{"not JSON"};
            json = std::move(*value);
          }
          break;
        case Kind::Number: {
          auto n = wholeNumber(words[at]);
          // With a range of 1 to 10, an optional "50" gets this far and is refused, while "abc"
          // was passed over above.
          if (!n || *n < argument.low || *n > argument.high) refuse(*row, "not a number in range: " + words[at]);
          number = *n;
          text = words[at++];
          break;
        }
        case Kind::Choice:
          if (std::find(argument.choices.begin(), argument.choices.end(), words[at]) == argument.choices.end())
            refuse(*row, "expected " + joined(argument.choices, ", ", " or ") + ", not " + words[at]);
          text = words[at++];
          break;
        case Kind::Word:
        case Kind::Flag:
          text = words[at++];
          break;
      }
    }
    // Absent arguments are stored too, with empty text, 0 and null, so that an argument's position
    // in the row is its index in all four lists.
    read.texts_.push_back(std::move(text));
    read.given_.push_back(present);
    read.numbers_.push_back(number);
    read.json_.push_back(std::move(json));
  }
  // A misspelt flag or optional number that no later argument took ends up here.
  if (at < words.size()) refuse(*row, "unexpected " + words[at]);
  return match;
}

std::vector<std::string> consoleHelpLines(const std::vector<ConsoleCommand>& table) {
  std::size_t width = 0;
  for (const auto& command : table) width = std::max(width, command.synopsis().size());
  std::vector<std::string> lines;
  for (const auto& command : table) {
    auto synopsis = command.synopsis();
    // No synopsis is longer than the width, so the subtraction cannot wrap; at width 10, one of 4
    // characters gets 8 spaces and the usage starts after 12.
    lines.push_back(synopsis + std::string(width + 2 - synopsis.size(), ' ') + command.usage);
  }
  return lines;
}

}  // namespace platform
