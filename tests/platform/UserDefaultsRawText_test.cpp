// Text that is not UTF-8 (as a page may hand over) is stored and read back
// byte for byte, alone and inside a record, also by a fresh read of the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Foundation/UserDefaults.h"
#include "tests/support/TestHome.h"

namespace tavro::testing {
namespace {

using platform::UserDefaults;
using platform::Value;

TEST(UserDefaultsRawText, RoundTripsBytesThatAreNotUTF8) {
  TestHome home;
  const std::string raw("\xff\xfe tail \xc3", 9);
  const Value::Dictionary all{{"text", Value(raw)},
                              {"record", Value(Value::Dictionary{{"title", Value(raw)}, {"artist", Value("夜曲")}})}};
  UserDefaults::standardUserDefaults().setObject(all.at("text"), "text");
  UserDefaults::standardUserDefaults().setObject(all.at("record"), "record");

  EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey("text"), Value(raw));
  std::ifstream file(UserDefaults::storePath(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(UserDefaults::decode(text.str()), all);
}

}  // namespace
}  // namespace tavro::testing
