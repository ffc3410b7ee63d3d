/*
 * Runs the login's watcher on the virtual clock against a local flag server and checks which
 * answers make it show the overlay, that only one shows at a time, and what closing leaves behind.
 * Advancing the clock sends a poll, but its answer comes back in real time, so a test waits with
 * waitForOverlay() when an overlay is due and with settle() when none is. Without settle(), a
 * check for no overlay could pass merely because the answer was still under way. One timer means
 * the watcher alone, two mean an overlay's cookie timer beside it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/App/login/LoginTestRig.h"

namespace tavro::testing {
namespace {
using namespace platform;

class LoginFlagTest : public ::testing::Test {
 protected:
  LoginRig rig;
};

// These tests judge the host by what it shows, not by how often the server was asked.
TEST_F(LoginFlagTest, SecondStartWatchingKeepsTheOneWatcher) {
  rig.connectWindowScene();
  ASSERT_TRUE(rig.flag.start()) << "the flag server did not start";
  rig.login().startWatching();
  rig.login().startWatching();
  EXPECT_EQ(rig.loop().timerCount(), 1u);

  rig.loop().advance(1.4);
  // A count of zero is met at once, so this is the probe's round trip alone; it gives a poll sent
  // too early the time to show its overlay.
  rig.settle(0);
  EXPECT_TRUE(rig.overlays().empty()) << "the first poll comes 1.5 s after the start, not at once";

  // 1.4 + 0.2 = 1.6 s passes the first poll at 1.5 s and stays well before the second at 3.0 s.
  rig.loop().advance(0.2);
  ASSERT_TRUE(rig.waitForOverlay());
  EXPECT_EQ(rig.loop().timerCount(), 2u) << "the watcher and the cookie timer, nothing more";
}

struct FlagCase {
  std::string name;
  std::optional<std::string> body;  // nothing: no server listens
  int status;
  bool opens;
};

// The tail starts at byte offset size, so head must not be longer than size: the subtraction is
// unsigned and would wrap. With "true" and 4095 there are 4091 spaces, and a two-byte character as
// the tail takes offsets 4095 and 4096, one on each side of a 4096-byte limit.
std::string padded(const std::string& head, std::size_t size, const std::string& tail) {
  return head + std::string(size - head.size(), ' ') + tail;
}

// The rows fix the rule: lower-case true opens, also inside a longer text and whatever the status,
// but bytes that are not UTF-8 spoil the whole answer even when true follows them. The sequence ed
// a0 80 would encode the surrogate U+D800, which UTF-8 forbids.
std::vector<FlagCase> flagCases() {
  return {
      {"ExactlyTrue", "true", 200, true},
      {"TrueMemberOfAnObject", R"({"open":true})", 200, true},
      {"TrueWithAnErrorStatus", "true", 503, true},
      {"UpperCase", "TRUE", 200, false},
      {"False", "false", 200, false},
      {"Empty", "", 200, false},
      {"NotUtf8", "\xff\xfe true", 200, false},
      {"Utf8SurrogateEncoding", "\xed\xa0\x80 true", 200, false},
      {"NoServer", std::nullopt, 200, false},
      // Only the first 4 KiB are read: a character cut by that limit is no fault,
      // and what lies beyond it is never seen.
      {"TrueBeforeTheLimitAndACharacterCutByIt", padded("true", 4095, "\xc3\xa9 and more"), 200, true},
      {"TrueBeyondTheLimit", padded("", 5000, "true"), 200, false},
  };
}

// Rows print as their names.
void PrintTo(const FlagCase& row, std::ostream* out) { *out << row.name; }

class FlagTableTest : public ::testing::TestWithParam<FlagCase> {
 protected:
  LoginRig rig;
};

TEST_P(FlagTableTest, OpensOnlyForTrueAndTriesAgainNextTick) {
  const auto& row = GetParam();
  rig.connectWindowScene();
  // Without a body the server stays down; its port is only reserved, so the poll's connection is
  // refused.
  if (row.body) {
    ASSERT_TRUE(rig.flag.start()) << "the flag server did not start";
    rig.flag.answer(*row.body, row.status);
  }
  rig.login().startWatching();
  rig.loop().advance(kPollInterval);

  if (row.opens) {
    ASSERT_TRUE(rig.waitForOverlay());
    EXPECT_EQ(rig.overlays().size(), 1u);
    return;
  }
  rig.settle(1);
  EXPECT_TRUE(rig.overlays().empty());
  EXPECT_EQ(rig.loop().timerCount(), 1u) << "no cookie timer without an overlay";

  // The watcher carries on: the next tick that reads true opens the overlay.
  if (!rig.flag.running()) {
    // Only the row without a server gets here; the port has been reserved since the rig was built,
    // so the login finds the server where it looked before.
    ASSERT_TRUE(rig.flag.start()) << "the flag server did not start";
  }
  rig.flag.answer("true");
  rig.loop().advance(kPollInterval);
  ASSERT_TRUE(rig.waitForOverlay());
}

INSTANTIATE_TEST_SUITE_P(Bodies, FlagTableTest, ::testing::ValuesIn(flagCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(LoginFlagTest, SeveralTruePollsShowOneOverlay) {
  rig.connectWindowScene();
  auto overlay = rig.openOverlay();
  ASSERT_TRUE(overlay);
  for (std::size_t poll = 2; poll <= 4; ++poll) {
    rig.loop().advance(kPollInterval);
    rig.settle(poll);
  }
  auto shown = rig.overlays();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), overlay);
  EXPECT_EQ(rig.loop().timerCount(), 2u) << "the watcher and one cookie timer";
}

TEST_F(LoginFlagTest, TwoTruePollsQueuedTogetherShowOneOverlay) {
  rig.connectWindowScene();
  ASSERT_TRUE(rig.flag.start());
  // Both polls are out before either is answered; the main queue then runs
  // only once both completions have posted.
  rig.flag.hold();
  rig.login().startWatching();
  rig.loop().advance(kPollInterval);
  rig.loop().advance(kPollInterval);
  rig.flag.release();
  ASSERT_TRUE(rig.flag.waitUntilServed(2));
  // settle() would not do here: it runs the main queue while it waits, so the first result could
  // be handled before the second had been posted.
  ASSERT_TRUE(rig.probe.passedTheSessionThread());
  rig.loop().drain();

  EXPECT_EQ(rig.overlays().size(), 1u);
  EXPECT_EQ(rig.loop().timerCount(), 2u) << "a second presentation would leave a second cookie timer";
}

TEST_F(LoginFlagTest, ClosedWhileTheFlagStaysTrueTheNextPollShowsANewOverlay) {
  rig.connectWindowScene();
  auto overlay = rig.openOverlay();
  ASSERT_TRUE(overlay);
  auto button = std::dynamic_pointer_cast<UIButton>(overlay->rootViewController()->view()->subviews().back());
  ASSERT_TRUE(button);
  std::weak_ptr<UIWindow> closed = overlay;
  // The test's own reference has to go first, or the weak pointer could not expire whatever the
  // login does.
  overlay.reset();

  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_TRUE(rig.overlays().empty());
  EXPECT_TRUE(closed.expired()) << "closing lets the window go";
  EXPECT_EQ(rig.loop().timerCount(), 1u);

  rig.loop().advance(kPollInterval);
  ASSERT_TRUE(rig.waitForOverlay());
  auto reopened = rig.overlays().front();
  ASSERT_TRUE(rig.overlayWebView(reopened));
  rig.loop().drain();
  EXPECT_EQ(rig.overlayWebView(reopened)->URL(), rig.loginPage()) << "a fresh web view loads the page again";
}

TEST_F(LoginFlagTest, NoWindowSceneNoOverlayUntilOneConnects) {
  ASSERT_TRUE(rig.flag.start());
  rig.login().startWatching();
  rig.loop().advance(kPollInterval);
  rig.settle(1);
  // Asks the application for its windows, because overlays() looks only inside connected scenes
  // and would be empty here in any case.
  EXPECT_TRUE(UIApplication::sharedApplication().windows().empty());
  EXPECT_EQ(rig.loop().timerCount(), 1u);

  Device::shared().connectScene(false);
  rig.loop().advance(kPollInterval);
  rig.settle(2);
  EXPECT_TRUE(rig.overlays().empty()) << "a scene that is not a window scene holds no overlay";

  auto scene = rig.connectWindowScene();
  rig.loop().advance(kPollInterval);
  ASSERT_TRUE(rig.waitForOverlay());
  EXPECT_EQ(rig.overlays().front()->windowScene(), scene);
}

TEST_F(LoginFlagTest, OverlayLayout) {
  rig.connectWindowScene();
  auto overlay = rig.openOverlay();
  ASSERT_TRUE(overlay);
  rig.loop().drain();

  EXPECT_EQ(overlay->windowLevel(), UIWindowLevelAlert + 1);
  EXPECT_TRUE(overlay->isKeyWindow());
  auto root = overlay->rootViewController()->view();
  EXPECT_EQ(root->backgroundColor(), UIColor::blackColor());
  ASSERT_EQ(root->subviews().size(), 2u);

  auto webView = std::dynamic_pointer_cast<WKWebView>(root->subviews()[0]);
  ASSERT_TRUE(webView) << "the web view lies below the button";
  EXPECT_EQ(webView->frame(), root->bounds());
  EXPECT_EQ(webView->autoresizingMask(), UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  EXPECT_EQ(webView->URL(), rig.loginPage());
  EXPECT_EQ(webView->configuration()->websiteDataStore(), WKWebsiteDataStore::defaultDataStore());
  EXPECT_FALSE(webView->navigationDelegate());
  EXPECT_TRUE(webView->configuration()->userContentController()->userScripts().empty());
  EXPECT_TRUE(webView->configuration()->userContentController()->handlerNames().empty());

  auto button = std::dynamic_pointer_cast<UIButton>(root->subviews()[1]);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->buttonType(), UIButtonType::System);
  EXPECT_EQ(button->titleForState(UIControlStateNormal), "关闭");
  EXPECT_EQ(button->titleColorForState(UIControlStateNormal), UIColor::whiteColor());
  EXPECT_EQ(button->frame(), CGRectMake(16, 56, 88, 40));

  // A landscape size: the web view has to fill it, while the button keeps its place and size.
  overlay->setFrame(CGRectMake(0, 0, 844, 390));
  EXPECT_EQ(webView->frame(), CGRectMake(0, 0, 844, 390));
  EXPECT_EQ(button->frame(), CGRectMake(16, 56, 88, 40));
}

TEST_F(LoginFlagTest, AfterCloseNoCookieTimerAndPollsGoOn) {
  auto scene = rig.connectWindowScene();
  auto page = rig.makeMainPage(scene);
  ASSERT_TRUE(rig.openOverlay());
  EXPECT_EQ(rig.loop().timerCount(), 2u);

  rig.login().closeTapped();
  EXPECT_TRUE(rig.overlays().empty());
  EXPECT_EQ(rig.loop().timerCount(), 1u);

  // With false no poll reopens the overlay, and the cookie added next is one a check would hand
  // over, so a cookie timer that had survived would leave a script on the page.
  rig.flag.answer("false");
  Device::shared().addCookie({"sessionid", "after-close", ".qishui.com"});
  for (std::size_t poll = 2; poll <= 4; ++poll) {
    rig.loop().advance(kPollInterval);
    rig.settle(poll);
  }
  EXPECT_TRUE(evaluatedScripts(page.webView).empty()) << "no cookie check ran after the overlay closed";
  EXPECT_TRUE(rig.overlays().empty());

  // The watcher kept polling: the flag reads true again and the next tick shows it.
  rig.flag.answer("true");
  rig.loop().advance(kPollInterval);
  EXPECT_TRUE(rig.waitForOverlay());
}

// Every proxy variable points at a proxy that answers "false" and counts what
// it is sent; set before the session's thread starts, which reads them.
struct ProxyEverywhere {
  ProxyEverywhere() {
    // Runs before any route is looked up and reports the request as handled, so whatever is sent
    // here is counted and answered with false.
    proxy.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++asked;
      res.set_content("false", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    proxy.set_keep_alive_max_count(1);
    const int port = proxy.bind_to_any_port("127.0.0.1");
    listener = std::thread([this] { proxy.listen_after_bind(); });
    while (!proxy.is_running()) std::this_thread::yield();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    // Clients differ in which spelling they read, so both cases are set; the last argument of
    // setenv replaces a value already present.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      setenv(name, address.c_str(), 1);
  }
  ~ProxyEverywhere() {
    proxy.stop();
    listener.join();
  }
  httplib::Server proxy;
  std::thread listener;
  std::atomic<int> asked{0};
};

class LoginFlagBehindAProxyTest : public ::testing::Test {
 protected:
  ProxyEverywhere proxied;  // first, so the variables are set before anything polls
  LoginRig rig;
};

TEST_F(LoginFlagBehindAProxyTest, PollsGoStraightToTheBackendWhateverTheProxySettings) {
  rig.connectWindowScene();
  // A poll sent through the proxy would read false and open nothing.
  ASSERT_TRUE(rig.openOverlay()) << "the poll went to the proxy";
  EXPECT_EQ(proxied.asked.load(), 0);
}

}  // namespace
}  // namespace tavro::testing
