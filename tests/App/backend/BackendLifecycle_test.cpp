// The host's side of the backend's course: its output as lines, why it
// ended, when it counts as ready, and what the app's documents are told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/backend/BackendOutput.h"
#include "App/backend/BackendPage.h"
#include "App/backend/BackendStatus.h"
#include "Darwin/ListenerOwner.h"
#include "Foundation/RunLoop.h"
#include "Shell/AppSchemeURL.h"
#include "UIKit/UIViewController.h"
#include "WebKit/HeadlessWebEngine.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {
using namespace platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bytes arrive in whatever pieces the writer made, so a line may span several writes and one
// write may hold several lines. Each line must come out once, with its prefix and its newline.
TEST(BackendOutput, EveryLineIsPrefixedWholeWhateverTheWritesLookLike) {
  struct Case {
    std::vector<std::string> writes;
    std::vector<std::string> lines;  // finish() included
  };
  // In the third case "o", "n" and "e\nt" complete the first line; the "t" is held back until
  // "wo\n" ends the second. An empty line still gets its prefix.
  const std::vector<Case> cases = {
      {{"one\n"}, {"node: one\n"}},
      {{"one\ntwo\n"}, {"node: one\n", "node: two\n"}},
      {{"o", "n", "e\nt", "wo\n"}, {"node: one\n", "node: two\n"}},
      {{"\n\n"}, {"node: \n", "node: \n"}},
      {{"no end"}, {"node: no end\n"}},
      {{"whole\npart"}, {"node: whole\n", "node: part\n"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    PrefixedLines stream([&lines](const std::string& line) { lines.push_back(line); });
    for (const auto& write : c.writes) stream.append(write);
    // Hands over a last line that had no newline, and adds one. When the text already ended in a
    // newline it gives nothing more, as the first case shows.
    stream.finish();
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.writes);
  }
}

// The port counts as taken in two ways: the report names EADDRINUSE on the backend's own port,
// here 3213, or there is no report but the port is held. The same code for 8080 falls back to the
// error's message.
TEST(BackendEndReason, SaysWhichErrorEndedItOrThatThePortWasTaken) {
  struct Case {
    std::string fatal;  // the runtime's report, "" for none
    bool portHeld;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", false, "exit"},
      {R"({"origin":"uncaughtException","message":"boom"})", false, "uncaught exception: boom"},
      {R"({"origin":"unhandledRejection","message":"late"})", false, "unhandled rejection: late"},
      {R"({"origin":"uncaughtException","message":"listen EADDRINUSE","code":"EADDRINUSE","port":3213})", false,
       "port in use"},
      // Another port the backend could not have is the backend's own error.
      {R"({"origin":"uncaughtException","message":"listen EADDRINUSE","code":"EADDRINUSE","port":8080})", false,
       "uncaught exception: listen EADDRINUSE"},
      {"", true, "port in use"},
  };
  for (const auto& c : cases) {
    auto fatal = c.fatal.empty() ? std::nullopt : readBackendFatal(c.fatal);
    if (!c.fatal.empty()) {
      // Without this stop, a report that failed to parse would go on as if there had been none.
      ASSERT_TRUE(fatal) << c.fatal;
    }
    EXPECT_EQ(backendEndReason(fatal, c.portHeld, 3213), c.reason) << c.fatal;
  }
  // Text that is not JSON gives no value.
  EXPECT_FALSE(readBackendFatal("not json"));
}

// The status is one object shared by the process, so it is reset on both sides of each test to
// keep a phase or an end from reaching the next one.
class BackendStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status.resetForTesting();
    status.expectPort(3213);
    // Added after the reset and the port, so the count covers only what the test itself does.
    status.addObserver([this] { ++changes; });
  }
  void TearDown() override {
    // The answer about who owns the listener is process-wide too, and has to be withdrawn.
    ListenerOwnership::setAnswerForTesting(std::nullopt);
    status.resetForTesting();
  }
  testing::TestHome home;
  BackendStatus& status = BackendStatus::shared();
  int changes = 0;
};

TEST_F(BackendStatusTest, ReadyOnlyForItsOwnListenerOnTheBackendsPort) {
  // The owner is set before the listener is reported, because the phase is expected to have
  // changed as soon as that call returns.
  ListenerOwnership::setAnswerForTesting(ListenerOwner::ThisProcess);
  status.serverListening(8080);
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Starting);
  status.serverListening(3213);
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Ready);
  status.backendEnded({3, "exit"});
  // Ready it was; the end is told apart.
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Ready);
  ASSERT_TRUE(status.end());
  EXPECT_EQ(status.end()->code, 3);
  // Becoming ready is one change and the end is the other. The listener on 8080 was not announced.
  EXPECT_EQ(changes, 2);
}

TEST_F(BackendStatusTest, AnotherProcessOnThePortOrAnEndFirstFailsIt) {
  ListenerOwnership::setAnswerForTesting(ListenerOwner::AnotherProcess);
  status.serverListening(3213);
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Failed);
  EXPECT_EQ(status.failure(), "port in use");

  // Starts the second case afresh; the port has to be given again after a reset.
  status.resetForTesting();
  status.expectPort(3213);
  status.backendEnded({1, "uncaught exception: boom"});
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Failed);
  EXPECT_EQ(status.failure(), "uncaught exception: boom");
  // A listener after the end changes nothing.
  ListenerOwnership::setAnswerForTesting(ListenerOwner::ThisProcess);
  status.serverListening(3213);
  EXPECT_EQ(status.phase(), BackendStatus::Phase::Failed);
}

// The app's window as the shell makes it, on the headless engine, which
// records what the host evaluates in its documents.
class BackendPageTest : public BackendStatusTest {
 protected:
  void SetUp() override {
    BackendStatusTest::SetUp();
    auto configuration = std::make_shared<WKWebViewConfiguration>();
    configuration->setLimitsNavigationsToAppBoundDomains(true);
    // The configuration is prepared before the web view is made from it, so the page script is in
    // place for the first document.
    prepareBackendPage(*configuration);
    webView = WKWebView::initWithFrame(UIScreenBounds, configuration);
    webView->loadRequest({std::string(kAppSchemeIndexURL)});
    RunLoop::main().drain();
  }
  std::vector<std::string> evaluated() { return HeadlessWebEngine::active()->evaluatedScripts(*webView); }
  // Sends what a document posts once it has loaded, as from the main frame. The drain lets the
  // host handle the message before the test looks.
  void documentLoaded() {
    WebDeviceControl::postScriptMessage(*webView, kBackendChannel, Value("document"), true);
    RunLoop::main().drain();
  }
  std::shared_ptr<WKWebView> webView;
};

TEST_F(BackendPageTest, TheDocumentIsToldOnceTheOutcomeIsKnownAndOfTheEnd) {
  EXPECT_THAT(HeadlessWebEngine::active()->documentScriptsForTesting(*webView),
              ::testing::Contains(std::string(backendPageScript())));
  documentLoaded();
  EXPECT_THAT(evaluated(), IsEmpty());  // still starting
  ListenerOwnership::setAnswerForTesting(ListenerOwner::ThisProcess);
  status.serverListening(3213);
  RunLoop::main().drain();
  // The document that asked while the backend was starting gets exactly one answer, when the phase
  // becomes ready.
  EXPECT_THAT(evaluated(), ElementsAre("window.__tavroBackendSettle(true);"));
  status.backendEnded({3, "exit"});
  RunLoop::main().drain();
  // Only the end of the script is compared, so other text may stand before the call.
  EXPECT_THAT(evaluated().back(), ::testing::EndsWith(
                                      "window.__tavroBackendEnded({\"code\":3,\"reason\":\"exit\"});"));
  // A document loaded after the end: settled at once, told of no new end.
  documentLoaded();
  // The phase stays ready after an end, yet a later document is told false with the end's reason:
  // the answer depends on the end as well as on the phase.
  EXPECT_EQ(evaluated().back(), "window.__tavroBackendSettle(false, \"exit\");");
}

TEST_F(BackendPageTest, RestartIsAskedOfTheHostFromTheMainFrameOnly) {
  int restarts = 0;
  setRestartHost([&restarts] { ++restarts; });
  WebDeviceControl::postScriptMessage(*webView, kBackendChannel, Value("restart"), false);
  // Drained before the count is read; otherwise zero could just mean that the message had not
  // arrived yet.
  RunLoop::main().drain();
  EXPECT_EQ(restarts, 0);
  WebDeviceControl::postScriptMessage(*webView, kBackendChannel, Value("restart"), true);
  RunLoop::main().drain();
  EXPECT_EQ(restarts, 1);
  // The callback refers to a local variable, so it must be removed before the test returns.
  setRestartHost({});
}

}  // namespace
}  // namespace tavro
