// Value and JSONSerialization: what script bodies, notifications and the
// page calls carry, written compactly and read back without losing kinds.
#include "Foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace platform {
namespace {

TEST(JSONSerialization, WritesCompactly) {
  // The keys are given as b, a, c and expected as a, b, c: the writer's order is sorted, not the
  // order of insertion, which makes the text predictable enough to compare.
  Value::Dictionary record{{"b", Value(Value::Array{Value(1), Value(2.5), Value(true), Value()})},
                           {"a", Value("x y")},
                           {"c", Value(Value::Dictionary{})}};
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(Value(record)), R"({"a":"x y","b":[1,2.5,true,null],"c":{}})");
}

// One value with the exact text it must be written as. The name serves both the failure messages
// and the generated test names.
struct RoundTrip {
  const char* name;
  Value value;
  const char* json;
};
// Names the case in test listings (the default prints raw bytes).
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class JSONRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Written as expected, and read back as the same kind and the same value.
TEST_P(JSONRoundTrip, KeepsKindAndValue) {
  const auto& c = GetParam();
  auto text = JSONSerialization::dataWithJSONObject(c.value);
  // An empty optional never equals a string, so this also catches a failed write before the text
  // is dereferenced below.
  ASSERT_EQ(text, c.json);
  auto back = JSONSerialization::JSONObjectWithData(*text);
  ASSERT_TRUE(back);
  // Checked apart from the value, so the test does not rest on how equality treats 1 against 1.0,
  // or true against 1.
  EXPECT_EQ(back->kind(), c.value.kind());
  EXPECT_EQ(*back, c.value);
}

// The pairs of true, 1 and 1.0 are the ones most easily confused. A real that is whole keeps its
// `.0`, since that is all the reader has to tell it from an integer. The case names use letters
// only, because googletest builds test names from them and rejects spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JSONRoundTrip,
    ::testing::Values(RoundTrip{"true", Value(true), "true"}, RoundTrip{"false", Value(false), "false"},
                      RoundTrip{"integerOne", Value(1), "1"}, RoundTrip{"integerZero", Value(0), "0"},
                      RoundTrip{"realOne", Value(1.0), "1.0"}, RoundTrip{"realZero", Value(0.0), "0.0"},
                      RoundTrip{"realFraction", Value(0.1), "0.1"},
                      RoundTrip{"largestInteger", Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
                      RoundTrip{"smallestInteger", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
                      RoundTrip{"emptyText", Value(""), R"("")"}, RoundTrip{"null", Value(), "null"},
                      RoundTrip{"mixedArray", Value(Value::Array{Value(true), Value(1), Value(1.0)}), "[true,1,1.0]"},
                      RoundTrip{"chinese", Value("播放中"), "\"播放中\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JSONSerialization, FailsOnNonFiniteNumbersAnywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no spelling for NaN or infinity. One of them at any depth fails the whole write, so
  // no partial text and no null in its place comes back.
  for (const Value& value : {Value(nan), Value(inf), Value(-inf), Value(Value::Array{Value(1), Value(inf)}),
                             Value(Value::Dictionary{{"a", Value(Value::Dictionary{{"b", Value(nan)}})}})}) {
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(value), std::nullopt) << value.description();
  }
}

TEST(JSONSerialization, FailsOnInvalidUtf8InTextsAndKeys) {
  // The byte 0xFF occurs nowhere in valid UTF-8, so this text is invalid whatever surrounds it.
  const std::string bad = "ab\xff";
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(Value(bad)), std::nullopt);
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(Value(Value::Array{Value(bad)})), std::nullopt);
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(Value(Value::Dictionary{{bad, Value(1)}})), std::nullopt);
  // Reading is as strict as writing: the bad byte is refused, not replaced.
  EXPECT_EQ(JSONSerialization::JSONObjectWithData("\"" + bad + "\""), std::nullopt);
}

// A literal U+2028 or U+2029 would end a line inside a script string.
TEST(JSONSerialization, EscapesLineAndParagraphSeparators) {
  // The escapes in this ordinary literal are turned into the real characters by the compiler. In
  // the raw literal below they stay as backslash, u and four digits, which is the text expected
  // from the writer.
  const std::string text = "a\u2028b\u2029c";
  auto json = JSONSerialization::dataWithJSONObject(Value(Value::Dictionary{{"k\u2028", Value(text)}}));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"k\u2028":"a\u2028b\u2029c"})");
  auto back = JSONSerialization::JSONObjectWithData(*json);
  ASSERT_TRUE(back);
  // Reading turns the escapes back into the characters, in the key as well as in the text, so
  // escaping loses nothing.
  EXPECT_EQ(*back, Value(Value::Dictionary{{"k\u2028", Value(text)}}));
}

TEST(JSONSerialization, ParsesFragmentsAndNumberKinds) {
  struct Case {
    const char* json;
    Value expected;
  };
  // A bare value is accepted at the top level, and blanks around a value do not matter. A point or
  // an exponent makes a number real even when it is whole: `1e2` is 100.0 and `3.0` stays real,
  // while `3` and `-7` are integers.
  for (const auto& c : {Case{"3", Value(3)}, Case{"-7", Value(-7)}, Case{"2.5", Value(2.5)}, Case{"1e2", Value(100.0)},
                        Case{"3.0", Value(3.0)}, Case{R"("x")", Value("x")}, Case{"true", Value(true)}, Case{"null", Value()},
                        Case{" [ ] ", Value(Value::Array{})}, Case{R"("\u00e9\n")", Value("é\n")}}) {
    auto value = JSONSerialization::JSONObjectWithData(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(value->kind(), c.expected.kind()) << c.json;
    EXPECT_EQ(*value, c.expected) << c.json;
  }
}

TEST(JSONSerialization, RejectsMalformedInput) {
  // Covers empty and cut-off input, a trailing comma, a missing value, a second value after the
  // first, and spellings that JavaScript takes but JSON does not.
  for (const char* json : {"", "{", "[1,]", "{\"a\":}", "1 2", "NaN", "'x'", "{a:1}"})
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(json), std::nullopt) << json;
}

// Beyond the signed range a whole number is kept as a real, never wrapped.
TEST(JSONSerialization, ReadsHugeWholeNumberAsReal) {
  // This is 2^64 - 1, about twice the largest signed 64-bit integer. A double cannot hold it
  // exactly; the text and the literal below both round to 2^64, so comparing for equality is
  // sound.
  auto value = JSONSerialization::JSONObjectWithData("18446744073709551615");
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->isReal());
  EXPECT_EQ(value->real(), 18446744073709551615.0);
}

// Repeats the opening and closing pieces around the inner text: depth 2 with brackets and `1`
// gives `[[1]]`. A closing piece has to undo one whole opening piece, so `[{"k":` goes with `}]`.
std::string nested(std::size_t depth, const std::string& open, const std::string& close, const std::string& inner = "") {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The value that matches nested() with brackets and `1`: built from the inside out, so depth 2 is
// `[[1]]` and depth 0 is the bare integer.
Value nestedValue(std::size_t depth) {
  Value v(1);
  for (std::size_t i = 0; i < depth; ++i) v = Value(Value::Array{std::move(v)});
  return v;
}

// Up to the limit both ways; past it (and far past it) refused, never a crash.
TEST(JSONSerialization, RefusesNestingPastTheLimit) {
  const std::size_t limit = Value::kMaxNesting;
  // Only containers count towards the depth: as many brackets as the limit allows still pass with
  // a number inside.
  auto atLimit = JSONSerialization::JSONObjectWithData(nested(limit, "[", "]", "1"));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(*atLimit, nestedValue(limit));
  EXPECT_EQ(JSONSerialization::JSONObjectWithData(nested(limit, "{\"k\":", "}", "1"))->kind(), Value::Kind::Dictionary);

  // Objects count like arrays. In the mixed row each repeat adds two levels, so half the limit
  // plus one repeats is just past it. The last row hides 200000 levels inside an ordinary message,
  // enough to exhaust the stack if each level were followed by recursion.
  for (const auto& text : {nested(limit + 1, "[", "]"), nested(limit + 1, "{\"k\":", "}", "1"),
                           nested(limit / 2 + 1, "[{\"k\":", "}]", "1"),
                           "[\"tavroPlayback\"," + nested(200000, "[", "]") + "]"})
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(text), std::nullopt) << text.size();

  EXPECT_EQ(JSONSerialization::dataWithJSONObject(nestedValue(limit)), nested(limit, "[", "]", "1"));
  // The writer keeps the same limit, so it never produces a text that the reader would refuse for
  // its depth.
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(nestedValue(limit + 1)), std::nullopt);
}

// A script's text cut inside a surrogate pair costs that one character.
TEST(JSONSerialization, ReadsAnEscapedLoneSurrogateAsAReplacementCharacter) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* json;
    std::string text;
  };
  for (const auto& c : {Case{R"("a\ud83c")", "a" + fffd}, Case{R"("\udfb5b")", fffd + "b"},
                        Case{R"("\ud83c\ud83c\udfb5")", fffd + "\xF0\x9F\x8E\xB5"},
                        Case{R"("\uD83Cx\uDFB5")", fffd + "x" + fffd}, Case{R"("\ud83c\n")", fffd + "\n"},
                        Case{R"("\\ud83c")", "\\ud83c"}, Case{R"("\\\ud83c")", "\\" + fffd},
                        Case{R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"}}) {
    auto value = JSONSerialization::JSONObjectWithData(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(value->string(), c.text) << c.json;
  }
  // The same inside a whole message: a lone half in a text and one in a key are each replaced, and
  // the other entries arrive untouched.
  auto message = JSONSerialization::JSONObjectWithData(R"(["tavroPlayback",{"title":"Song \ud83c","\udc00":1,"playing":true}])");
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, Value(Value::Array{Value("tavroPlayback"),
                                         Value(Value::Dictionary{{"title", Value("Song " + fffd)},
                                                                 {fffd, Value(1)},
                                                                 {"playing", Value(true)}})}));
  // Only escapes are mended; a malformed one is still refused.
  for (const char* bad : {R"("\ud83")", R"("\ud83c\u")", R"("\x")"})
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace platform
