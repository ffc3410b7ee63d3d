#include "Foundation/JSONSerialization.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "Foundation/UTF8.h"

namespace platform {
namespace {

// Recurses once per level, and refuses to go past the nesting limit.
bool toJson(const Value& value, nlohmann::json& out, std::size_t depth) {
  switch (value.kind()) {
    case Value::Kind::Null: out = nullptr; return true;
    case Value::Kind::Boolean: out = value.boolean(); return true;
    case Value::Kind::Integer: out = value.integer(); return true;
    case Value::Kind::Real:
      if (!std::isfinite(value.real())) return false;
      out = value.real();
      return true;
    case Value::Kind::String:
      if (!isWellFormedUTF8(value.string())) return false;
      out = value.string();
      return true;
    case Value::Kind::Array:
      if (depth >= Value::kMaxNesting) return false;
      out = nlohmann::json::array();
      for (const auto& item : value.array()) {
        nlohmann::json j;
        if (!toJson(item, j, depth + 1)) return false;
        out.push_back(std::move(j));
      }
      return true;
    case Value::Kind::Dictionary:
      if (depth >= Value::kMaxNesting) return false;
      out = nlohmann::json::object();
      for (const auto& [key, item] : value.dictionary()) {
        if (!isWellFormedUTF8(key)) return false;
        nlohmann::json j;
        if (!toJson(item, j, depth + 1)) return false;
        out[key] = std::move(j);
      }
      return true;
  }
  return false;
}

// Builds the value straight from the parser's events, with an explicit stack
// in place of recursion; a container past the nesting limit stops the parse.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Value> result;

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(static_cast<std::int64_t>(n))); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<double>(n)));
    return add(Value(static_cast<std::int64_t>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(d)); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    bool isDictionary;
    Value::Array items;
    Value::Dictionary entries;
    std::string key;
  };

  bool open(bool isDictionary) {
    if (open_.size() >= Value::kMaxNesting) return false;
    open_.push_back(Open{isDictionary, {}, {}, {}});
    return true;
  }
  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    return add(done.isDictionary ? Value(std::move(done.entries)) : Value(std::move(done.items)));
  }
  bool add(Value v) {
    if (open_.empty()) {
      result = std::move(v);
      return true;
    }
    auto& into = open_.back();
    if (into.isDictionary) into.entries[std::move(into.key)] = std::move(v);  // the last of repeated keys wins
    else into.items.push_back(std::move(v));
    return true;
  }

  std::vector<Open> open_;
};

bool hexUnit(const std::string& text, std::size_t at, unsigned& unit) {
  if (at + 4 > text.size()) return false;
  unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    unit = unit * 16 + digit;
  }
  return true;
}

// A script's strings are UTF-16 and may hold a lone surrogate (a text cut in
// the middle of a pair), which its JSON writer escapes as \udXXX. Such an
// escape becomes \ufffd, so that one bad character costs that character, not
// the whole message. Escapes only occur inside strings, so every backslash
// met from the left starts one.
std::string withLoneSurrogatesReplaced(const std::string& text) {
  if (text.find("\\u") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] != 'u' || !hexUnit(text, i + 2, unit)) {
      out.append(text, i, 2);  // a two-character escape, or a malformed one the parser refuses
      ++i;
      continue;
    }
    std::size_t length = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hexUnit(text, i + 8, low) &&
                    low >= 0xDC00 && low <= 0xDFFF;
      if (paired) length = 12;
      else unit = 0xFFFD;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    if (unit == 0xFFFD) out += "\\ufffd";
    else out.append(text, i, length);
    i += length - 1;
  }
  return out;
}

// Line and paragraph separators end a line inside a script string in older
// engines; escaping them keeps the JSON valid and the script safe.
std::string escapeLineSeparators(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> JSONSerialization::dataWithJSONObject(const Value& value) {
  nlohmann::json j;
  if (!toJson(value, j, 0)) return std::nullopt;
  // Every text was checked above; the writer's own check only keeps a
  // disagreement from ending the process.
  try {
    return escapeLineSeparators(j.dump());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const std::string& data) {
  ValueBuilder builder;
  try {
    if (!nlohmann::json::sax_parse(withLoneSurrogatesReplaced(data), &builder)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return std::move(builder.result);
}

}  // namespace platform
