#include "Foundation/JSONSerialization.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

bool toJson(const Value& value, nlohmann::json& out) {
  switch (value.kind()) {
    case Value::Kind::Null: out = nullptr; return true;
    case Value::Kind::Boolean: out = value.boolean(); return true;
    case Value::Kind::Integer: out = value.integer(); return true;
    case Value::Kind::Real:
      if (!std::isfinite(value.real())) return false;
      out = value.real();
      return true;
    case Value::Kind::String: out = value.string(); return true;
    case Value::Kind::Array:
      out = nlohmann::json::array();
      for (const auto& item : value.array()) {
        nlohmann::json j;
        if (!toJson(item, j)) return false;
        out.push_back(std::move(j));
      }
      return true;
    case Value::Kind::Dictionary:
      out = nlohmann::json::object();
      for (const auto& [key, item] : value.dictionary()) {
        nlohmann::json j;
        if (!toJson(item, j)) return false;
        out[key] = std::move(j);
      }
      return true;
  }
  return false;
}

Value fromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value::Array a;
      for (const auto& item : j) a.push_back(fromJson(item));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Value::Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = fromJson(it.value());
      return Value(std::move(d));
    }
    default: return Value();
  }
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
  if (!toJson(value, j)) return std::nullopt;
  try {
    return escapeLineSeparators(j.dump());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // invalid UTF-8
  }
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const std::string& data) {
  try {
    return fromJson(nlohmann::json::parse(data));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform
