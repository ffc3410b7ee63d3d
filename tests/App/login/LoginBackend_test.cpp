#include "App/login/LoginBackend.h"

#include <gtest/gtest.h>

#include "Foundation/AppManifest.h"

namespace tavro {
namespace {

// The login tests run against servers of their own; this is what the host
// polls and shows: the loopback port the app declares, 3213 by default.
TEST(LoginBackend, TheHostsBackendIsTheAppsLoopbackPort) {
  const auto example = LoginBackend::ofTheApp();
  EXPECT_EQ(example.hostAndPort(), "127.0.0.1:3213");
  EXPECT_EQ(example.flagURL(), "http://127.0.0.1:3213/__qishui-open-flag");
  EXPECT_EQ(example.loginPageURL(), "http://127.0.0.1:3213/qishui-login/login.html");

  platform::AppManifest other;
  other.port = 40123;
  platform::configureAppManifest(other);
  const auto own = LoginBackend::ofTheApp();
  EXPECT_EQ(own.flagURL(), "http://127.0.0.1:40123/__qishui-open-flag");
  EXPECT_EQ(own.loginPageURL(), "http://127.0.0.1:40123/qishui-login/login.html");
}

}  // namespace
}  // namespace tavro
