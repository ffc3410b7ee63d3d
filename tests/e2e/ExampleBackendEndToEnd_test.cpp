// The bundled example's backend as the host runs it: tavro-host --headless,
// asked over loopback HTTP the way the host, the player page, the backend's
// own pages and strangers would ask it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>

#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using testing::eventually;
using testing::HostProcess;

constexpr char kFlag[] = "/__qishui-open-flag";
constexpr char kAppOrigin[] = "tavro-app://localhost";

httplib::Client backend() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  return client;
}

std::optional<std::string> flag() {
  auto response = backend().Get(kFlag);
  if (!response || response->status != 200) return std::nullopt;
  return response->body;
}

// Starts a headless host and waits until this host's own backend answers.
struct Backend {
  explicit Backend(const std::vector<std::string>& environment = {})
      : home(testing::makeTemporaryDirectory("tavro-backend")), host(home, {"--headless"}, environment) {
    up = eventually(
        [&] { return !testing::readLines(home + "/Documents/tavro-backend.log").empty() && flag().has_value(); }, 15);
  }
  std::string home;
  HostProcess host;
  bool up = false;
};

struct Call {
  const char* method;
  std::string path;
  std::optional<std::string> origin;  // no Origin header when absent
  std::string host = "127.0.0.1:3213";
  int status;
  const char* flagAfter;
};

TEST(ExampleBackendEndToEnd, TheFlagAndTheLoginPageAnswerOnlyTheHostAndTheApp) {
  Backend running;
  ASSERT_TRUE(running.up) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  const std::string raise = std::string(kFlag) + "/raise", lower = std::string(kFlag) + "/lower";
  const std::string login = "/qishui-login/login.html", own = "http://127.0.0.1:3213";
  const Call calls[] = {
      {"GET", kFlag, std::nullopt, "127.0.0.1:3213", 200, "false"},
      {"GET", raise, std::nullopt, "127.0.0.1:3213", 405, "false"},       // a link or an image cannot raise it
      {"POST", raise, "https://evil.example", "127.0.0.1:3213", 403, "false"},
      {"POST", raise, "null", "127.0.0.1:3213", 403, "false"},            // a sandboxed frame or a file
      {"POST", raise, "tavro-app://localhost.evil", "127.0.0.1:3213", 403, "false"},
      {"POST", raise, kAppOrigin, "127.0.0.1:3213", 200, "true"},
      {"GET", kFlag, "https://evil.example", "127.0.0.1:3213", 403, "true"},
      {"GET", kFlag, std::nullopt, "evil.example:3213", 403, "true"},     // a rebound name
      {"GET", login, "https://evil.example", "127.0.0.1:3213", 403, "true"},
      {"GET", login, std::nullopt, "127.0.0.1:3213", 200, "true"},
      {"GET", login, kAppOrigin, "127.0.0.1:3213", 200, "true"},
      {"GET", lower, kAppOrigin, "127.0.0.1:3213", 405, "true"},
      {"POST", lower, "http://127.0.0.1:3214", "127.0.0.1:3213", 403, "true"},
      {"POST", lower, own, "127.0.0.1:3213", 200, "false"},               // the login page's own button
      {"POST", raise, std::nullopt, "localhost:3213", 200, "true"},
      {"POST", kFlag, std::nullopt, "127.0.0.1:3213", 405, "true"},
      {"POST", lower, std::nullopt, "127.0.0.1:3213", 200, "false"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.method) + " " + call.path + " origin=" + call.origin.value_or("none") +
                 " host=" + call.host);
    httplib::Headers headers = {{"Host", call.host}};
    if (call.origin) headers.emplace("Origin", *call.origin);
    auto client = backend();
    auto response = std::string(call.method) == "GET" ? client.Get(call.path.c_str(), headers)
                                                      : client.Post(call.path.c_str(), headers, "", "text/plain");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, call.status);
    if (response->status == 200 && call.path != login) {
      EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), kAppOrigin);
    }
    EXPECT_NE(response->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(flag(), std::optional<std::string>(call.flagAfter));
  }
  EXPECT_EQ(running.host.finish(), 0);
}

}  // namespace
}  // namespace tavro
