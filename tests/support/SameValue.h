#pragma once
// Value equality for tests that also tells NaN from NaN apart from nothing
// and keeps the sign of a zero: the store keeps non-finite reals as they came.
#include <cmath>
#include <cstddef>

#include "Foundation/Value.h"

namespace tavro::testing {

inline bool sameValue(const platform::Value& a, const platform::Value& b) {
  using platform::Value;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Real:
      return std::isnan(a.real()) ? std::isnan(b.real())
                                  : a.real() == b.real() && std::signbit(a.real()) == std::signbit(b.real());
    case Value::Kind::Array:
      if (a.array().size() != b.array().size()) return false;
      for (std::size_t i = 0; i < a.array().size(); ++i)
        if (!sameValue(a.array()[i], b.array()[i])) return false;
      return true;
    case Value::Kind::Dictionary: {
      if (a.dictionary().size() != b.dictionary().size()) return false;
      for (const auto& [key, value] : a.dictionary()) {
        const Value* other = platform::lookup(b.dictionary(), key);
        if (!other || !sameValue(value, *other)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace tavro::testing
