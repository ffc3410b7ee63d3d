/*
 * Puts the shared back guard in front of a web view's navigation delegate and checks what it
 * passes on, what it answers itself and what it logs. A test sets a PreviousDelegate, calls
 * install(), then drives the headless engine or calls the guard directly, and compares the
 * delegate's recorded calls with the guard's log lines. Policy decisions go on to the previous
 * delegate when it takes them and are otherwise allowed. A web content termination stays with the
 * guard, which stores its time and reloads; a later install() hands that time to the page as a
 * script. Loads and reloads started on the web view need the run loop drained before their results
 * are read.
 */
#include "App/guard/TavroBackGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "App/diagnostics/DiagnosticLog.h"
#include "Foundation/Date.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "WebKit/HeadlessWebEngine.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {
using namespace platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A shell-side delegate that answers for the callbacks it is told to and
// records what reaches it.
class PreviousDelegate : public WKNavigationDelegate {
 public:
  // decides governs the policy callback and observes governs the others, termination included, so
  // a test can turn either group off separately.
  explicit PreviousDelegate(bool decides = true, bool observes = true) : decides_(decides), observes_(observes) {}
  bool respondsToSelector(std::string_view selector) const override {
    if (selector == selectors::decidePolicyForNavigationAction) return decides_;
    return observes_;
  }
  void webViewDecidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                              std::function<void(WKNavigationActionPolicy)> handler) override {
    // Records the raw number of the type: 0 for a link, 3 for a reload, -1 for Other.
    calls.push_back("decide " + std::to_string(static_cast<int>(action.navigationType)));
    // Runs before the answer is given, so the hook sees the state at the moment the decision is
    // requested.
    if (onDecide) onDecide();
    handler(policy);
  }
  void webViewDidStartProvisionalNavigation(WKWebView&, const WKNavigation*) override { calls.push_back("start"); }
  void webViewDidFinishNavigation(WKWebView&, const WKNavigation*) override { calls.push_back("finish"); }
  void webViewDidFailNavigationWithError(WKWebView&, const WKNavigation*, const NSError& error) override {
    calls.push_back("fail " + error.domain + " " + std::to_string(error.code) + " " + error.localizedDescription);
  }
  void webViewWebContentProcessDidTerminate(WKWebView&) override { calls.push_back("terminate"); }

  // Cancel by default, because the guard's own answer is Allow: a Cancel can then only have come
  // from this delegate. Tests that need a page to load must set Allow.
  WKNavigationActionPolicy policy = WKNavigationActionPolicy::Cancel;
  std::function<void()> onDecide;
  // Calls of every kind share one list, so a test can check their order as well as their number.
  std::vector<std::string> calls;

 private:
  bool decides_;
  bool observes_;
};

// Each view gets a new configuration, so scripts added by one install do not turn up in another
// view's list.
std::shared_ptr<WKWebView> newWebView() {
  return WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
}

std::vector<std::string> scriptSources(const WKWebView& webView) {
  std::vector<std::string> out;
  for (const auto& script : webView.configuration()->userContentController()->userScripts()) out.push_back(script.source);
  return out;
}

class BackGuardTest : public ::testing::Test {
 protected:
  // Members are initialised in order of declaration, so the test home is set up before the guard
  // and the engine are looked up. active() is dereferenced at once and must already yield an
  // engine.
  testing::TestHome home;
  const std::shared_ptr<TavroBackGuard>& guard = TavroBackGuard::shared();
  HeadlessWebEngine& engine = *HeadlessWebEngine::active();
  std::vector<std::string> guardLines() const { return home.logMessages(kBackGuardLogFile); }
};

TEST_F(BackGuardTest, InstallPutsTheGuardInFrontOfThePreviousDelegate) {
  auto webView = newWebView();
  auto previous = std::make_shared<PreviousDelegate>();
  webView->setNavigationDelegate(previous);

  guard->install(webView);

  EXPECT_EQ(webView->navigationDelegate(), guard);
  // forward is a weak pointer, so it has to be locked before it can be compared.
  EXPECT_EQ(guard->forward.lock(), previous);
  EXPECT_THAT(guardLines(), ElementsAre("guard installed, previous=" + previous->debugDescription()));
  const auto& scripts = webView->configuration()->userContentController()->userScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].source, "window.__TAVRO_LAST_WC_TERMINATION = 0.0;");
  EXPECT_EQ(scripts[0].injectionTime, WKUserScriptInjectionTime::AtDocumentStart);
  EXPECT_TRUE(scripts[0].forMainFrameOnly);

  // The page sees it from the next load on.
  previous->policy = WKNavigationActionPolicy::Allow;
  webView->loadRequest({"https://music.example/"});
  RunLoop::main().drain();
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("window.__TAVRO_LAST_WC_TERMINATION = 0.0;"));
}

TEST_F(BackGuardTest, SecondInstallChangesNothingAndAnotherPartysDelegateIsTakenOverAgain) {
  auto webView = newWebView();
  auto previous = std::make_shared<PreviousDelegate>();
  webView->setNavigationDelegate(previous);
  guard->install(webView);
  guard->install(webView);
  EXPECT_EQ(guard->forward.lock(), previous);
  // One log line after two calls shows that the second install returned early. Had it gone on, the
  // guard would have recorded itself as its own previous delegate.
  EXPECT_EQ(guardLines().size(), 1u);
  EXPECT_EQ(scriptSources(*webView).size(), 1u);

  auto other = std::make_shared<PreviousDelegate>();
  webView->setNavigationDelegate(other);
  guard->install(webView);
  EXPECT_EQ(guard->forward.lock(), other);
  EXPECT_THAT(guardLines(), ElementsAre("guard installed, previous=" + previous->debugDescription(),
                                        "guard installed, previous=" + other->debugDescription()));
  // Taking over again adds the script again; the first one stays in the configuration.
  EXPECT_EQ(scriptSources(*webView).size(), 2u);
}

TEST_F(BackGuardTest, WithoutAPreviousDelegateEveryNavigationIsAllowed) {
  auto webView = newWebView();
  guard->install(webView);
  EXPECT_THAT(guardLines(), ElementsAre("guard installed, previous=nil"));

  ASSERT_TRUE(engine.pageNavigation(*webView, "https://music.example/a", WKNavigationType::LinkActivated, false));
  ASSERT_TRUE(engine.pageNavigation(*webView, "https://music.example/b", WKNavigationType::Other, false));
  // Neither type may be held back when nobody is there to decide, so both pages must have loaded.
  EXPECT_EQ(engine.documentLoadsForTesting(*webView), 2u);
  EXPECT_EQ(webView->URL(), "https://music.example/b");
}

TEST_F(BackGuardTest, InjectedValueIsTheShortestPlainDecimalOfTheStoredMoment) {
  struct Case {
    // An empty optional means the key is removed before the install.
    std::optional<Value> stored;
    const char* number;
  } cases[] = {
      {std::nullopt, "0.0"},
      {Value(1760619909.0), "1760619909.0"},
      {Value(1760619909.25), "1760619909.25"},
      {Value(1760619909.123456), "1760619909.123456"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1000000000000000000000.0"},  // never in exponent form
      {Value(42), "42.0"},
      {Value("1760619909"), "0.0"},  // not a number
      {Value(true), "0.0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "0.0"},
      {Value(std::numeric_limits<double>::infinity()), "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // The value must be in place before install(), which reads it once and fixes it in the script
    // text.
    auto& defaults = UserDefaults::standardUserDefaults();
    if (c.stored) defaults.setObject(*c.stored, kLastWebContentTerminationKey);
    else defaults.removeObjectForKey(kLastWebContentTerminationKey);
    // A new view each round keeps the script list at one entry, and avoids the early return for a
    // view that already has the guard.
    auto webView = newWebView();
    guard->install(webView);
    // Whole numbers keep a ".0", so 42 becomes "42.0". A missing value, a string, a boolean, NaN
    // and infinity all become "0.0", so the page is given a valid number literal in each case.
    EXPECT_THAT(scriptSources(*webView),
                ElementsAre(std::string("window.__TAVRO_LAST_WC_TERMINATION = ") + c.number + ";"));
  }
}

// One navigation action and the log lines it should produce. The web view's
// history: music.example/1, /2 (current), /3 ahead.
struct NavigationCase {
  const char* name;
  WKNavigationType type;
  // Without a value the log prints "nil" for the address.
  std::optional<std::string> url;
  // Empty stands for a navigation that opens a new window, which the log reports as main=true.
  std::optional<WKFrameInfo> targetFrame;
  bool emptyHistory;
  // Leaves out the install line, which the test removes before comparing.
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

// Follows from three pushes and one step back: page 2 is current, with one entry on each side of
// it.
const char* kHistory = " current=https://music.example/2 backN=1 forwardN=1 backTop=https://music.example/1";

class NavigationLogTest : public BackGuardTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationLogTest, WritesTheDetailLinesAndLeavesTheDecisionToThePreviousDelegate) {
  const auto& c = GetParam();
  auto webView = newWebView();
  if (!c.emptyHistory) {
    auto& history = engine.backForwardListForTesting(*webView);
    history.push("https://music.example/1");
    history.push("https://music.example/2");
    history.push("https://music.example/3");
    history.goBack();
  }
  // Keeps its default Cancel, which the guard would not give by itself, so the decision seen below
  // is clearly this delegate's.
  auto previous = std::make_shared<PreviousDelegate>();
  webView->setNavigationDelegate(previous);
  guard->install(webView);

  WKNavigationAction action;
  action.navigationType = c.type;
  action.request.URL = c.url;
  action.targetFrame = c.targetFrame;
  std::vector<WKNavigationActionPolicy> decisions;
  engine.decideNavigationForTesting(*webView, action, [&](WKNavigationActionPolicy p) { decisions.push_back(p); });

  auto lines = guardLines();
  // guardLines() returns the whole file, and install() wrote its first line.
  lines.erase(lines.begin());  // the install line
  EXPECT_EQ(lines, c.lines);
  // One entry means the handler ran once; its value shows that logging did not change the answer.
  EXPECT_THAT(decisions, ElementsAre(WKNavigationActionPolicy::Cancel));
  EXPECT_THAT(previous->calls, ElementsAre("decide " + std::to_string(static_cast<int>(c.type))));
}

// The flag is what the log prints after "main=".
const WKFrameInfo kMain{true};
const WKFrameInfo kSubframe{false};

// Each type except Other produces a detail line. Other produces one only when the address has a
// fragment, and the bare "#" of OtherWithEmptyFragment counts as one. A back or forward move adds
// a second, "observed" line: going to page 1 logs "nav type=2 …" and then the address again. A
// missing address is printed as nil, but for Other it means no line, as there is no fragment to
// find.
INSTANTIATE_TEST_SUITE_P(
    Actions, NavigationLogTest,
    ::testing::Values(
        NavigationCase{"Link", WKNavigationType::LinkActivated, "https://music.example/a", kMain, false,
                       {std::string("nav type=0 main=true url=https://music.example/a") + kHistory}},
        NavigationCase{"LinkInSubframe", WKNavigationType::LinkActivated, "https://ads.example/x", kSubframe, false,
                       {std::string("nav type=0 main=false url=https://ads.example/x") + kHistory}},
        NavigationCase{"FormSubmitted", WKNavigationType::FormSubmitted, "https://music.example/search", kMain, false,
                       {std::string("nav type=1 main=true url=https://music.example/search") + kHistory}},
        NavigationCase{"BackForward", WKNavigationType::BackForward, "https://music.example/1", kMain, false,
                       {std::string("nav type=2 main=true url=https://music.example/1") + kHistory,
                        "observed backForward nav: https://music.example/1"}},
        NavigationCase{"BackForwardWithoutURL", WKNavigationType::BackForward, std::nullopt, kMain, false,
                       {std::string("nav type=2 main=true url=nil") + kHistory, "observed backForward nav: nil"}},
        NavigationCase{"Reload", WKNavigationType::Reload, "https://music.example/2", kMain, false,
                       {std::string("nav type=3 main=true url=https://music.example/2") + kHistory}},
        NavigationCase{"FormResubmitted", WKNavigationType::FormResubmitted, "https://music.example/search", kMain,
                       false, {std::string("nav type=4 main=true url=https://music.example/search") + kHistory}},
        NavigationCase{"OtherWithoutFragment", WKNavigationType::Other, "https://music.example/page", kMain, false, {}},
        NavigationCase{"OtherWithFragment", WKNavigationType::Other, "https://music.example/page#top", kMain, false,
                       {std::string("nav type=-1 main=true url=https://music.example/page#top") + kHistory}},
        NavigationCase{"OtherWithEmptyFragment", WKNavigationType::Other, "https://music.example/#", kSubframe, false,
                       {std::string("nav type=-1 main=false url=https://music.example/#") + kHistory}},
        NavigationCase{"OtherWithoutURL", WKNavigationType::Other, std::nullopt, kMain, false, {}},
        NavigationCase{"LinkWithoutURL", WKNavigationType::LinkActivated, std::nullopt, kMain, false,
                       {std::string("nav type=0 main=true url=nil") + kHistory}},
        NavigationCase{"NewWindow", WKNavigationType::LinkActivated, "https://music.example/pop", std::nullopt, false,
                       {std::string("nav type=0 main=true url=https://music.example/pop") + kHistory}},
        NavigationCase{"EmptyHistory", WKNavigationType::LinkActivated, "https://music.example/a", kMain, true,
                       {"nav type=0 main=true url=https://music.example/a current=nil backN=0 forwardN=0 backTop=nil"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Who is behind the guard when a decision comes.
enum class Behind { Deciding, NotDeciding, Nobody, Gone };

void PrintTo(Behind b, std::ostream* out) {
  // Indexed by the enumerator's value, so the order here must match the declaration of Behind.
  const char* names[] = {"Deciding", "NotDeciding", "Nobody", "Gone"};
  *out << names[static_cast<int>(b)];
}

class DecisionHandlerTest : public BackGuardTest, public ::testing::WithParamInterface<Behind> {};

TEST_P(DecisionHandlerTest, IsCalledExactlyOnce) {
  auto webView = newWebView();
  // NotDeciding is still attached as a delegate but denies the policy selector, so the guard has
  // to ask before it forwards.
  auto previous = std::make_shared<PreviousDelegate>(GetParam() != Behind::NotDeciding);
  std::weak_ptr<PreviousDelegate> watch = previous;
  // For Nobody the object exists but is never attached, and its call list must stay empty.
  if (GetParam() != Behind::Nobody) webView->setNavigationDelegate(previous);
  guard->install(webView);
  // Drops the last strong reference. If the guard or the web view held one, watch would not expire
  // and the next check would fail.
  if (GetParam() == Behind::Gone) previous.reset();
  EXPECT_EQ(watch.expired(), GetParam() == Behind::Gone) << "the guard must not keep its previous delegate alive";

  // A link gets a detail line and a plain Other does not, so both the logging and the non-logging
  // case are shown to reach the handler.
  for (auto type : {WKNavigationType::LinkActivated, WKNavigationType::Other}) {
    WKNavigationAction action;
    action.navigationType = type;
    action.request.URL = "https://music.example/a";
    action.targetFrame = WKFrameInfo{true};
    std::vector<WKNavigationActionPolicy> decisions;
    // Called directly: the web view's own wrapper would hide a second call.
    guard->webViewDecidePolicyForNavigationAction(*webView, action,
                                                  [&](WKNavigationActionPolicy p) { decisions.push_back(p); });
    // Cancel can only be the delegate's answer. In the other three cases the guard itself must
    // answer Allow, because a handler left uncalled would leave the navigation waiting.
    EXPECT_THAT(decisions, ElementsAre(GetParam() == Behind::Deciding ? WKNavigationActionPolicy::Cancel
                                                                       : WKNavigationActionPolicy::Allow));
  }
  // previous is null for Gone. Otherwise the deciding delegate was asked once for each of the two
  // types, and the others not at all.
  if (previous) {
    EXPECT_EQ(previous->calls.size(), GetParam() == Behind::Deciding ? 2u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PreviousDelegates, DecisionHandlerTest,
                         ::testing::Values(Behind::Deciding, Behind::NotDeciding, Behind::Nobody, Behind::Gone),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, which the
                           // names printed by PrintTo satisfy.
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

TEST_F(BackGuardTest, AnswersForItsFiveCallbacksOnly) {
  for (auto selector : {selectors::webContentProcessDidTerminate, selectors::decidePolicyForNavigationAction,
                        selectors::didStartProvisionalNavigation, selectors::didFinishNavigation,
                        selectors::didFailNavigation})
    EXPECT_TRUE(guard->respondsToSelector(selector)) << selector;
  // A failure before the page commits has a selector of its own and is not answered, although
  // didFailNavigation is. The empty selector must not match either.
  for (auto selector : {"webView:didCommitNavigation:", "webView:didFailProvisionalNavigation:withError:",
                        "webView:decidePolicyForNavigationResponse:decisionHandler:", ""})
    EXPECT_FALSE(guard->respondsToSelector(selector)) << selector;
}

TEST_F(BackGuardTest, HandsTheNavigationEventsOnButNotTheTermination) {
  auto webView = newWebView();
  auto previous = std::make_shared<PreviousDelegate>();
  // Start and finish events come only from a navigation that was allowed.
  previous->policy = WKNavigationActionPolicy::Allow;
  webView->setNavigationDelegate(previous);
  guard->install(webView);

  ASSERT_TRUE(engine.pageNavigation(*webView, "https://music.example/a", WKNavigationType::LinkActivated, false));
  engine.failNavigationForTesting(*webView, NSError{"NSURLErrorDomain", -1009, "offline"});
  engine.terminateWebContent(*webView);
  // The delegate says it takes termination, so the missing "terminate" shows that the guard kept
  // it back. The reload's "decide 3" is missing too, because the run loop is not drained after the
  // termination.
  EXPECT_THAT(previous->calls, ElementsAre("decide 0", "start", "finish", "fail NSURLErrorDomain -1009 offline"));

  // A previous delegate that does not take these events gets none of them.
  auto quiet = std::make_shared<PreviousDelegate>(true, false);
  quiet->policy = WKNavigationActionPolicy::Allow;
  auto other = newWebView();
  other->setNavigationDelegate(quiet);
  guard->install(other);
  ASSERT_TRUE(engine.pageNavigation(*other, "https://music.example/a", WKNavigationType::LinkActivated, false));
  engine.failNavigationForTesting(*other, NSError{"NSURLErrorDomain", -1009, "offline"});
  // The delegate takes only decisions, so the guard must check each event's selector before
  // passing it on. The load count below shows that the page still loaded.
  EXPECT_THAT(quiet->calls, ElementsAre("decide 0"));
  EXPECT_EQ(engine.documentLoadsForTesting(*other), 1u);
}

TEST_F(BackGuardTest, TerminationSamplesStoresLogsAndReloadsInThatOrder) {
  auto webView = newWebView();
  auto previous = std::make_shared<PreviousDelegate>();
  previous->policy = WKNavigationActionPolicy::Allow;
  webView->setNavigationDelegate(previous);
  guard->install(webView);
  webView->loadRequest({"https://music.example/"});
  // The first load must be complete, so that the second document counted later can only be the
  // reload.
  RunLoop::main().drain();
  ASSERT_EQ(engine.documentLoadsForTesting(*webView), 1u);

  // Moves the clock away from the start time by a fraction that binary floating point holds
  // exactly, so the stored moment can be compared with plain equality and a value cut to whole
  // seconds would fail.
  RunLoop::main().advance(12.25);
  double moment = testing::kTestStartTime + 12.25;
  ASSERT_EQ(Date::now().timeIntervalSince1970(), moment);
  // What the reload's decision finds already stored.
  std::optional<Value> storedAtReload;
  // Set only after the first load, so the hook fires for the reload's decision alone and captures
  // what was stored by then.
  previous->onDecide = [&] {
    storedAtReload = UserDefaults::standardUserDefaults().objectForKey(kLastWebContentTerminationKey);
  };

  engine.terminateWebContent(*webView);

  // The memory figures depend on the machine, so only the form of the line is checked.
  EXPECT_THAT(home.logMessages(kMemoryLogFile),
              ElementsAre(::testing::MatchesRegex("mem webContentTerminated phys=[0-9]+MB available=[0-9]+MB")));
  EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(kLastWebContentTerminationKey), Value(moment));
  // Still the last line at this point: the reload's own decision is logged only after the drain
  // below.
  EXPECT_EQ(guardLines().back(), "webContentProcessDidTerminate -> reload");
  // Both files mirror to the system log, which keeps their relative order.
  auto system = testing::systemLog();
  // Matched by its prefix, since the figures after it vary.
  auto memoryAt = std::find_if(system.begin(), system.end(), [](const std::string& l) { return l.rfind("Tavro: mem ", 0) == 0; });
  auto guardAt = std::find(system.begin(), system.end(), "Tavro: webContentProcessDidTerminate -> reload");
  ASSERT_NE(memoryAt, system.end());
  ASSERT_NE(guardAt, system.end());
  EXPECT_LT(memoryAt, guardAt);

  // Lets the requested reload run, and with it the decision that calls onDecide.
  RunLoop::main().drain();
  EXPECT_EQ(engine.documentLoadsForTesting(*webView), 2u);
  // Shows that the time was stored before the reload asked for its decision, not merely by the end
  // of the test.
  EXPECT_EQ(storedAtReload, Value(moment));
  EXPECT_THAT(guardLines(), ElementsAre("guard installed, previous=" + previous->debugDescription(),
                                        "webContentProcessDidTerminate -> reload",
                                        "nav type=3 main=true url=https://music.example/ current=https://music.example/"
                                        " backN=0 forwardN=0 backTop=nil"));
  // The first load is asked about as Other (-1) and the second as a reload (3). Again no
  // "terminate" appears between them.
  EXPECT_THAT(previous->calls, ElementsAre("decide -1", "start", "finish", "decide 3", "start", "finish"));
  // The reloaded page still gets the value read at install; a later install
  // hands the new one over.
  EXPECT_THAT(engine.documentScriptsForTesting(*webView), ElementsAre("window.__TAVRO_LAST_WC_TERMINATION = 0.0;"));
  auto next = newWebView();
  guard->install(next);
  // The start time 1792155909 plus 12.25 seconds, written with its fraction.
  EXPECT_THAT(scriptSources(*next), ElementsAre("window.__TAVRO_LAST_WC_TERMINATION = 1792155921.25;"));
}

}  // namespace
}  // namespace tavro
