#include "App/login/LoginBackend.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// The login tests run against servers of their own; this is what the host polls and shows.
TEST(LoginBackend, TheHostsBackendIsTheFixedLoopbackPort) {
  const auto backend = LoginBackend::fixed();
  EXPECT_EQ(backend.hostAndPort(), "127.0.0.1:3213");
  EXPECT_EQ(backend.flagURL(), "http://127.0.0.1:3213/__qishui-open-flag");
  EXPECT_EQ(backend.loginPageURL(), "http://127.0.0.1:3213/qishui-login/login.html");
}

}  // namespace
}  // namespace tavro
