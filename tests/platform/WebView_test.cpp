// WKWebView on the headless engine: navigation decisions and callbacks, the
// back/forward list, user scripts per document, evaluated scripts, and the
// weakly held navigation delegate.
#include "WebKit/WKWebView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Foundation/RunLoop.h"
#include "UIKit/UIViewController.h"
#include "WebKit/HeadlessWebEngine.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::TestHome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the delegate does with its decision handler, as a sequence of calls made inside the
// callback itself. Drop returns without calling it, so that navigation never gets an answer.
enum class Decision { Allow, Cancel, AllowTwice, CancelThenAllow, Drop };

// Logs the callbacks as words in one vector, so a test can compare their order across methods.
// Only the decision callback also adds to `actions`, and tests that clear `events` leave `actions`
// growing, so indexes into it count from the start of the test.
class RecordingDelegate : public WKNavigationDelegate {
 public:
  // Holds views, not copies, so whatever a test puts here must refer to text that outlives the
  // delegate.
  std::set<std::string_view> answers{selectors::decidePolicyForNavigationAction, selectors::didStartProvisionalNavigation,
                                     selectors::didFinishNavigation};
  Decision decision = Decision::Allow;
  std::vector<std::string> events;
  std::vector<WKNavigationAction> actions;

  // The overrides below always exist in C++; this answer is what lets a test present a delegate
  // that lacks one of them.
  bool respondsToSelector(std::string_view selector) const override { return answers.count(selector) > 0; }
  void webViewDecidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                              std::function<void(WKNavigationActionPolicy)> handler) override {
    // Recorded before the handler runs, so "decide" comes first even if the handler leads straight
    // on to the other callbacks.
    events.push_back("decide");
    actions.push_back(action);
    using P = WKNavigationActionPolicy;
    switch (decision) {
      case Decision::Allow: handler(P::Allow); break;
      case Decision::Cancel: handler(P::Cancel); break;
      case Decision::AllowTwice: handler(P::Allow); handler(P::Allow); break;
      case Decision::CancelThenAllow: handler(P::Cancel); handler(P::Allow); break;
      case Decision::Drop: break;
    }
  }
  void webViewDidStartProvisionalNavigation(WKWebView&, const WKNavigation*) override { events.push_back("start"); }
  void webViewDidFinishNavigation(WKWebView&, const WKNavigation*) override { events.push_back("finish"); }
};

struct WebViewTest : ::testing::Test {
  TestHome home;
  // Dereferenced at once, so a headless engine must already be active when the fixture is built.
  // `home` is declared first and is therefore set up before this and torn down last.
  HeadlessWebEngine& engine = *HeadlessWebEngine::active();
  std::shared_ptr<WKWebView> webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  // The strong reference that keeps the delegate alive for the test, since the view holds it only
  // weakly.
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

  void SetUp() override { webView->setNavigationDelegate(delegate); }
  // Draining the main loop carries the queued navigation through, so a test can check its results
  // as soon as this returns.
  void load(const std::string& url) {
    webView->loadRequest({url});
    RunLoop::main().drain();
  }
  std::vector<std::string> urls(const std::vector<WKBackForwardListItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.URL);
    return out;
  }
  void addScript(const std::string& source) {
    webView->configuration()->userContentController()->addUserScript({source, WKUserScriptInjectionTime::AtDocumentStart, true});
  }
};

TEST_F(WebViewTest, LoadAsksTheDelegateThenCommitsAndMovesTheList) {
  webView->loadRequest({"https://app.test/1"});
  EXPECT_THAT(delegate->events, IsEmpty()) << "a load is asynchronous";
  RunLoop::main().drain();
  EXPECT_THAT(delegate->events, ElementsAre("decide", "start", "finish"));
  ASSERT_EQ(delegate->actions.size(), 1u);
  // A reference into the vector: the loads below append to `actions` and may move its storage, so
  // it must not be used after them.
  const auto& action = delegate->actions[0];
  EXPECT_EQ(action.navigationType, WKNavigationType::Other);
  EXPECT_EQ(action.request.URL, "https://app.test/1");
  ASSERT_TRUE(action.targetFrame);
  EXPECT_TRUE(action.targetFrame->isMainFrame);
  EXPECT_EQ(webView->URL(), "https://app.test/1");

  load("https://app.test/2");
  load("https://app.test/3");
  // Taken once and read again after the history move, so the later checks rely on it showing the
  // list as it then stands.
  const auto& list = webView->backForwardList();
  EXPECT_EQ(list.currentItem()->URL, "https://app.test/3");
  EXPECT_EQ(list.backItem()->URL, "https://app.test/2");
  EXPECT_THAT(urls(list.backList()), ElementsAre("https://app.test/1", "https://app.test/2"));
  EXPECT_THAT(urls(list.forwardList()), IsEmpty());

  // A history move the page makes goes back one item.
  ASSERT_TRUE(engine.pageNavigation(*webView, "https://app.test/2", WKNavigationType::BackForward, false));
  // Nothing is drained in between: the page's navigation has to be finished when the engine call
  // returns.
  EXPECT_EQ(delegate->actions.back().navigationType, WKNavigationType::BackForward);
  EXPECT_EQ(webView->URL(), "https://app.test/2");
  EXPECT_THAT(urls(list.backList()), ElementsAre("https://app.test/1"));
  EXPECT_THAT(urls(list.forwardList()), ElementsAre("https://app.test/3"));
  // Three loads and the history move, which makes a document of its own.
  EXPECT_EQ(engine.documentLoadsForTesting(*webView), 4u);
}

struct DecisionCase {
  // Also the last part of the test's name, as in `AloneDecidesTheNavigation/allowTwice`, so it
  // must be unique and made of characters GoogleTest accepts there.
  const char* name;
  Decision decision;
  bool commits;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecisionCase; otherwise a failure would show the struct's raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class FirstDecision : public WebViewTest, public ::testing::WithParamInterface<DecisionCase> {};

// Only the first call of the decision handler counts; a cancelled (or never
// decided) navigation leaves the page, its list and its scripts as they were.
TEST_P(FirstDecision, AloneDecidesTheNavigation) {
  load("https://app.test/1");
  // Added once page 1 has its document, so it can only turn up in a later one. Seeing it below
  // means a second document was made.
  addScript("later()");
  delegate->events.clear();
  delegate->decision = GetParam().decision;

  load("https://app.test/2");

  const auto& list = webView->backForwardList();
  if (GetParam().commits) {
    EXPECT_THAT(delegate->events, ElementsAre("decide", "start", "finish"));
    EXPECT_EQ(webView->URL(), "https://app.test/2");
    EXPECT_THAT(urls(list.backList()), ElementsAre("https://app.test/1"));
    // Page 1 and page 2. For `allowTwice` this also shows that the second call started no further
    // load.
    EXPECT_EQ(engine.documentLoadsForTesting(*webView), 2u);
    EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("later()"));
  } else {
    EXPECT_THAT(delegate->events, ElementsAre("decide"));
    EXPECT_EQ(webView->URL(), "https://app.test/1");
    EXPECT_THAT(urls(list.backList()), IsEmpty());
    EXPECT_EQ(engine.documentLoadsForTesting(*webView), 1u);
    EXPECT_THAT(engine.documentScriptsForTesting(*webView), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, FirstDecision,
                         ::testing::Values(DecisionCase{"allow", Decision::Allow, true},
                                           DecisionCase{"allowTwice", Decision::AllowTwice, true},
                                           DecisionCase{"cancel", Decision::Cancel, false},
                                           DecisionCase{"cancelThenAllow", Decision::CancelThenAllow, false},
                                           DecisionCase{"neverCalled", Decision::Drop, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebViewTest, CallsOnlyTheCallbacksTheDelegateRespondsTo) {
  using S = std::set<std::string_view>;
  struct Case {
    S answers;
    std::vector<std::string> events;
  };
  const auto decide = selectors::decidePolicyForNavigationAction, start = selectors::didStartProvisionalNavigation,
             finish = selectors::didFinishNavigation;
  int n = 0;
  for (const auto& c : {Case{S{}, {}}, Case{S{decide}, {"decide"}}, Case{S{start, finish}, {"start", "finish"}},
                        Case{S{decide, finish}, {"decide", "finish"}}, Case{S{decide, start, finish}, {"decide", "start", "finish"}}}) {
    // The view was given this delegate in SetUp, when it answered to all three selectors. Changing
    // the set now works only if the view asks again for each navigation instead of remembering the
    // first answers.
    delegate->answers = c.answers;
    delegate->events.clear();
    // A new address each round, /1 to /5, so the URL check cannot pass on the page left by the
    // round before.
    const auto url = "https://app.test/" + std::to_string(++n);
    load(url);
    EXPECT_EQ(delegate->events, c.events) << url;
    EXPECT_EQ(webView->URL(), url) << "a delegate that is not asked allows";
  }
}

TEST_F(WebViewTest, NewWindowRequestHasNoTargetFrameAndCommitsNothing) {
  load("https://app.test/1");
  delegate->events.clear();
  ASSERT_TRUE(engine.pageNavigation(*webView, "https://elsewhere.test/", WKNavigationType::LinkActivated, true));
  // One action from the first load and one from this request, as only `events` was cleared.
  ASSERT_EQ(delegate->actions.size(), 2u);
  EXPECT_EQ(delegate->actions[1].navigationType, WKNavigationType::LinkActivated);
  EXPECT_EQ(delegate->actions[1].request.URL, "https://elsewhere.test/");
  EXPECT_FALSE(delegate->actions[1].targetFrame);
  // The delegate still answers Allow here, yet neither "start" nor "finish" follows.
  EXPECT_THAT(delegate->events, ElementsAre("decide"));
  EXPECT_EQ(webView->URL(), "https://app.test/1");
  EXPECT_EQ(engine.documentLoadsForTesting(*webView), 1u);
}

// Scripts added now run in the next documents, in the order added; the
// current document keeps what it started with.
TEST_F(WebViewTest, UserScriptsApplyToLaterDocumentsInOrder) {
  load("https://app.test/1");
  addScript("first()");
  addScript("second()");
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), IsEmpty());

  load("https://app.test/2");
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("first()", "second()"));

  addScript("third()");
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("first()", "second()"));
  // A reload makes a new document for the same URL, which is why it picks up `third()`, added
  // after page 2 had started.
  webView->reload();
  RunLoop::main().drain();
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("first()", "second()", "third()"));
  EXPECT_EQ(delegate->actions.back().navigationType, WKNavigationType::Reload);
  EXPECT_THAT(urls(webView->backForwardList().backList()), ElementsAre("https://app.test/1")) << "a reload adds no item";
}

TEST_F(WebViewTest, EvaluatedScriptsAreRecordedAndCompleteOnTheMainQueue) {
  load("https://app.test/1");
  struct Completion {
    std::optional<Value> result;
    std::optional<NSError> error;
    bool onMain;
  };
  std::vector<Completion> completions;
  // Captures `completions` by reference, so each evaluation using it is drained before the test
  // ends. The thread is sampled inside the callback, where it matters.
  auto record = [&](std::optional<Value> result, std::optional<NSError> error) {
    completions.push_back({std::move(result), std::move(error), RunLoop::main().isMainThread()});
  };
  webView->evaluateJavaScript("window.tavrum.pause()", record);
  webView->evaluateJavaScript("noCompletion()");
  // Scripts are recorded when the call is made, before the loop runs. The one without a completion
  // is listed too, but adds nothing to `completions`, hence the single entry after the drain.
  EXPECT_THAT(engine.evaluatedScripts(*webView), ElementsAre("window.tavrum.pause()", "noCompletion()"));
  EXPECT_THAT(completions, IsEmpty()) << "completion comes later, from the main queue";
  RunLoop::main().drain();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].result);
  EXPECT_FALSE(completions[0].error);
  EXPECT_TRUE(completions[0].onMain);

  engine.setEvaluationFailureForTesting("boom");
  webView->evaluateJavaScript("fails()", record);
  RunLoop::main().drain();
  // The earlier success is still at index 0, so the failure is at index 1.
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_FALSE(completions[1].result);
  ASSERT_TRUE(completions[1].error);
  EXPECT_EQ(completions[1].error->localizedDescription, "boom");
}

TEST_F(WebViewTest, HoldsTheNavigationDelegateWeakly) {
  std::weak_ptr<RecordingDelegate> watch = delegate;
  // Drops the only strong reference; had the view kept one, `watch` would not expire.
  delegate.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(webView->navigationDelegate(), nullptr);
  load("https://app.test/1");  // nobody to ask: allowed
  EXPECT_EQ(webView->URL(), "https://app.test/1");
}

// A subclass made with the public constructor loads and evaluates as well.
class OwnWebView : public WKWebView {
 public:
  using WKWebView::WKWebView;
};

TEST_F(WebViewTest, ASubclassWorksWithTheEngine) {
  // Passes nullptr for the configuration, so this also covers a view made without one.
  auto own = std::make_shared<OwnWebView>(UIScreenBounds, nullptr);
  own->setNavigationDelegate(delegate);
  own->loadRequest({"https://app.test/own"});
  own->evaluateJavaScript("x()");
  RunLoop::main().drain();
  EXPECT_EQ(own->URL(), "https://app.test/own");
  EXPECT_THAT(engine.evaluatedScripts(*own), ElementsAre("x()"));
}

// An engine whose pages note whether they are let go on the main thread.
class PageReleaseEngine : public WebEngine {
 public:
  struct Page : WebEnginePage {
    using WebEnginePage::WebEnginePage;
    // Runs on whichever thread destroys the page, which is exactly what the test wants to know.
    ~Page() override { releasedOnMain.push_back(RunLoop::main().isMainThread()); }
  };
  // Static, so it can be read after the pages are gone.
  static inline std::vector<bool> releasedOnMain;

 protected:
  std::unique_ptr<WebEnginePage> makePage(WKWebView&) override { return std::make_unique<Page>(*this); }
  void startLoad(WKWebView&, const URLRequest&) override {}
  void startReload(WKWebView&) override {}
  void runScript(WKWebView&, const std::string&, EvaluationCompletion) override {}
  // The cookie calls complete at once, so nothing waiting for them is held up.
  void readCookies(std::function<void(std::vector<HTTPCookie>)> completion) override { completion({}); }
  void storeCookie(const HTTPCookie&, std::function<void()> completion) override { completion(); }
};

// Uses no fixture because it installs its own engine, while WebViewTest expects the headless one.
TEST(WebViewRelease, AWebViewLetGoOnAnotherThreadIsCleanedUpOnTheMainThread) {
  TestHome home;
  WebEngine::install(std::make_unique<PageReleaseEngine>());
  WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>()).reset();
  auto elsewhere = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  // The closure takes over the last reference, so the view is let go on the new thread. Joining
  // first makes the next check certain: a page destroyed over there would already have added
  // `false`.
  std::thread([view = std::move(elsewhere)]() mutable { view.reset(); }).join();
  EXPECT_THAT(PageReleaseEngine::releasedOnMain, ElementsAre(true)) << "the second waits for the main thread";
  RunLoop::main().drain();
  EXPECT_THAT(PageReleaseEngine::releasedOnMain, ElementsAre(true, true));
}

}  // namespace
}  // namespace platform
