// The shell's web view on the headless engine: where its navigations may go,
// what documents outside the app do not get (user scripts, messages,
// evaluations), and what the log says of a URL handed to the desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/RunLoop.h"
#include "Foundation/Value.h"
#include "Shell/BackendToken.h"
#include "Shell/BridgeViewController.h"
#include "UIKit/UIApplication.h"
#include "WebKit/AppBoundDomains.h"
#include "WebKit/HeadlessWebEngine.h"
#include "WebKit/WebDeviceControl.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::TestHome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The match has to cover the whole scheme and host, and the host may end at the end of the string,
// at a slash or at a fragment.
TEST(AppBoundDomains, OnlyTheAppsOwnOriginIsAppBound) {
  for (const char* url : {"tavro-app://localhost", "tavro-app://localhost/", "tavro-app://localhost/index.html?a#b",
                          "tavro-app://localhost#x"})
    EXPECT_TRUE(isAppBoundURL(url)) << url;
  for (const char* url : {"tavro-app://localhost.evil.test/", "tavro-app://localhost:8080/", "tavro-app://localhost@evil/",
                          "tavro-app://other/", "http://localhost/", "tavro-ap://localhost/", "about:blank", ""})
    EXPECT_FALSE(isAppBoundURL(url)) << url;
}

TEST(AppWindowDestination, TheAppStaysLocalFilesAreRefusedTheRestGoesOut) {
  using D = AppWindowDestination;
  // "FILE:" shows that the scheme is matched whatever its case. Of the about: addresses here only
  // blank and srcdoc stay. A blob: is refused even when it carries the app's origin, and the app's
  // scheme with another host counts as outside.
  const std::vector<std::pair<std::string, D>> cases = {
      {"tavro-app://localhost/index.html", D::InTheWindow},
      {"about:blank", D::InTheWindow},
      {"about:srcdoc", D::InTheWindow},
      {"file:///home/someone/one.mp3", D::Refused},
      {"FILE:///etc/passwd", D::Refused},
      {"data:text/html,hi", D::Refused},
      {"blob:tavro-app://localhost/1234", D::Refused},
      {"javascript:alert(1)", D::Refused},
      {"about:config", D::Refused},
      {"no-scheme-at-all", D::Refused},
      {"http://127.0.0.1:8099/", D::Outside},
      {"https://example.test/a?b", D::Outside},
      {"mailto:someone@example.test", D::Outside},
      {"tavro-app://elsewhere/", D::Outside},
  };
  for (const auto& [url, destination] : cases) EXPECT_EQ(appWindowDestination(url), destination) << url;
}

// Stands in for the desktop. The URL is recorded before the outcome is returned, so an opening
// that fails is counted as well.
class RecordingOpener : public URLOpener {
 public:
  Result<void> openOutside(const std::string& url) override {
    urls.push_back(url);
    return outcome;
  }
  std::vector<std::string> urls;
  // Left as constructed it reports success; a test assigns a Failure to make the next openings
  // fail.
  Result<void> outcome;
};

struct Recorder : WKScriptMessageHandler {
  void userContentControllerDidReceiveScriptMessage(WKUserContentController&, const WKScriptMessage& m) override {
    bodies.push_back(m.body.description());
  }
  std::vector<std::string> bodies;
};

// The shell's own controller, shown: its web view is limited to the app and
// loads the app's index once the resources are there.
struct AppWindowTest : ::testing::Test {
  // The opener is set before the controller's view is made, and view() is called before webView()
  // is read. The final drain lets the index load finish, which the first test checks before it
  // navigates.
  AppWindowTest() {
    UIApplication::sharedApplication().setURLOpener(opener);
    controller->view();
    webView = controller->webView();
    webView->configuration()->userContentController()->addUserScript({"stored()"});
    webView->configuration()->userContentController()->addScriptMessageHandler(recorder, "ch");
    RunLoop::main().drain();
  }
  // The application object is shared and outlives the fixture, so the opener is taken back here or
  // later tests would still report to this one's.
  ~AppWindowTest() override { UIApplication::sharedApplication().setURLOpener(nullptr); }

  void navigate(const std::string& url, bool newWindow = false) {
    // True does not mean the navigation was allowed: the refused file: address passes this
    // assertion too. Where it went shows only after the drain.
    ASSERT_TRUE(engine.pageNavigation(*webView, url, WKNavigationType::LinkActivated, newWindow));
    RunLoop::main().drain();
  }
  std::optional<NSError> evaluationError() {
    std::optional<NSError> failure;
    // Tells an evaluation that succeeded, which leaves failure empty, from a callback that never
    // ran. The callback writes to these locals, so it has to run during the drain below.
    bool done = false;
    webView->evaluateJavaScript("1", [&](std::optional<Value>, std::optional<NSError> error) {
      failure = error;
      done = true;
    });
    RunLoop::main().drain();
    EXPECT_TRUE(done);
    return failure;
  }

  // Must stay the first member: members are built in declaration order, and the next line
  // dereferences the active engine. It is also destroyed last, after the controller and the web
  // view.
  TestHome home{tavro::testing::bundledResources()};
  HeadlessWebEngine& engine = *HeadlessWebEngine::active();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<BridgeViewController> controller = std::make_shared<BridgeViewController>();
  std::shared_ptr<WKWebView> webView;
};

TEST_F(AppWindowTest, OtherOriginsGoToTheDesktopAndTheAppsOwnNewWindowsComeHere) {
  ASSERT_EQ(webView->URL(), "tavro-app://localhost/index.html");
  EXPECT_TRUE(webView->configuration()->limitsNavigationsToAppBoundDomains());
  EXPECT_EQ(webView->configuration()->appDocumentGlobals().at("backendToken"), Value(backendToken()));
  EXPECT_EQ(webView->configuration()->appDocumentGlobals().at("backend"), Value("http://127.0.0.1:3213"));

  // The opener gets this URL whole, but the log line expected below keeps only scheme and host,
  // without the user, password, path or query.
  navigate("https://user:pw@example.test/a/path?secret=1");
  navigate("http://127.0.0.1:8099/x", true);
  navigate("file:///home/someone/one.mp3");
  EXPECT_EQ(webView->URL(), "tavro-app://localhost/index.html");
  EXPECT_THAT(opener->urls, ElementsAre("https://user:pw@example.test/a/path?secret=1", "http://127.0.0.1:8099/x"));
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs(), opener->urls);
  auto log = tavro::testing::systemLog();
  EXPECT_THAT(log, Contains("Tavro: platform: opened https://example.test outside the app"));
  EXPECT_THAT(log, Contains("Tavro: platform: a file: address is not shown in the app's window"));

  // With a failing opener the log gives the reason, and of the mailto: URL only its scheme, not
  // the address.
  opener->outcome = Failure{"nothing handles it"};
  navigate("mailto:someone@example.test");
  EXPECT_THAT(tavro::testing::systemLog(),
              Contains("Tavro: platform: could not open mailto: outside the app (nothing handles it)"));

  // A frame of the app's page may show another site; a local file, not even there.
  auto decide = [&](const std::string& url) {
    WKNavigationAction action;
    action.request.URL = url;
    // False marks a frame that is not the main one.
    action.targetFrame = WKFrameInfo{false};
    // Stays empty unless the handler is called before decideNavigationForTesting returns, since
    // nothing drains the run loop here.
    std::optional<WKNavigationActionPolicy> decided;
    engine.decideNavigationForTesting(*webView, action, [&](WKNavigationActionPolicy p) { decided = p; });
    return decided;
  };
  EXPECT_EQ(decide("https://video.example.test/embed"), WKNavigationActionPolicy::Allow);
  EXPECT_EQ(decide("file:///home/someone/one.mp3"), WKNavigationActionPolicy::Cancel);
  // Two pages opened before plus the failed mailto: make three; the frame decisions added none.
  EXPECT_EQ(opener->urls.size(), 3u);

  // A new window for the app's own URL loads in this same web view and never reaches the opener.
  navigate("tavro-app://localhost/index.html?again", true);
  EXPECT_EQ(webView->URL(), "tavro-app://localhost/index.html?again");
  EXPECT_EQ(opener->urls.size(), 3u);
}

TEST_F(AppWindowTest, ADocumentOutsideTheAppGetsNoScriptsNoMessagesNoEvaluations) {
  // The app's document: the stored script runs, messages arrive, evaluations run.
  navigate("tavro-app://localhost/index.html?second");
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("stored()"));
  WebDeviceControl::postScriptMessage(*webView, "ch", Value(1), true);
  EXPECT_THAT(recorder->bodies, ElementsAre("1"));
  EXPECT_EQ(evaluationError(), std::nullopt);

  // This address may show in the window yet is not app-bound, so it reaches the state where the
  // limits apply.
  navigate("about:blank");
  ASSERT_EQ(webView->URL(), "about:blank");
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), IsEmpty());
  WebDeviceControl::postScriptMessage(*webView, "ch", Value(2), true);
  // Still only the first message: the 2 posted from about:blank was dropped.
  EXPECT_THAT(recorder->bodies, ElementsAre("1"));
  auto error = evaluationError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, WKErrorDomain);
  EXPECT_EQ(error->code, long(WKErrorCode::JavaScriptAppBoundDomain));
}

// Any other web view (the login overlay's) keeps no such limit.
TEST(UnlimitedWebView, TakesScriptsAndMessagesInAnyDocument) {
  TestHome home;
  auto& engine = *HeadlessWebEngine::active();
  auto webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  auto recorder = std::make_shared<Recorder>();
  webView->configuration()->userContentController()->addUserScript({"stored()"});
  webView->configuration()->userContentController()->addScriptMessageHandler(recorder, "ch");
  // Not the app's origin, yet script and message get through, because this configuration never
  // asked for the limit.
  webView->loadRequest({"http://127.0.0.1:3213/qishui-login/login.html"});
  RunLoop::main().drain();
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("stored()"));
  WebDeviceControl::postScriptMessage(*webView, "ch", Value(1), true);
  EXPECT_THAT(recorder->bodies, ElementsAre("1"));
}

TEST(BackendToken, Is128RandomBitsForTheWholeRun) {
  const std::string& token = backendToken();
  // The pattern must match the whole string: 32 hex digits of 4 bits each make 128 bits.
  EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{32}"));
  // Comparing addresses shows that each call returns the same stored string, not a new token.
  EXPECT_EQ(&backendToken(), &token);
}

}  // namespace
}  // namespace platform
