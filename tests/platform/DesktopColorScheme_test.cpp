// The settings portal's color-scheme as GTK's dark-theme setting, in the
// forms the portal answers with: ReadOne's value, and Read's value wrapped
// once more.
#include "WebKitGTK/DesktopColorScheme.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(DesktopColorScheme, ThePortalsValueBecomesTheDarkThemeSettingOrNothing) {
  struct Case {
    std::string value;  // GVariant text
    std::optional<bool> dark;
  };
  const std::vector<Case> cases = {
      {"uint32 1", true},  {"uint32 2", false},           {"uint32 0", std::nullopt},
      {"uint32 7", std::nullopt}, {"<uint32 1>", true},   {"<<uint32 2>>", false},
      {"'dark'", std::nullopt},   {"int32 1", std::nullopt}, {"<'prefer-dark'>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GError* error = nullptr;
    GVariant* parsed = g_variant_parse(nullptr, c.value.c_str(), nullptr, nullptr, &error);
    ASSERT_NE(parsed, nullptr) << (error ? error->message : "");
    // The parsed value is a full reference; the wrapper takes one of its own.
    const bool wrap = c.value.front() == '<';
    GVariant* value = wrap ? g_variant_ref_sink(g_variant_new_variant(parsed)) : parsed;
    if (wrap) g_variant_unref(parsed);
    EXPECT_EQ(preferDarkFromPortal(value), c.dark);
    g_variant_unref(value);
  }
  EXPECT_EQ(preferDarkFromPortal(nullptr), std::nullopt);
}

}  // namespace
}  // namespace platform
