// WKWebView over the real engine (WebKitGTK), in process, on a display of its
// own: user scripts, script messages and their values, evaluation, navigation
// decisions and callbacks, the back/forward list, the gesture switch and the
// cookie store. Pages come from a small public/ folder through the app scheme.
#include "WebKitGTK/GtkWebEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/RunLoop.h"
#include "ProcessEntry/Descendants.h"
#include "UIKit/UIViewController.h"
#include "WebKitGTK/GtkDesktop.h"
#include "tests/support/Display.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::pumpUntil;
using tavro::testing::TestHome;
using tavro::testing::writeFile;
using ::testing::ElementsAre;

const std::string kPage = "tavro-app://localhost/";

// One object takes both the script messages and the navigation callbacks and appends what it is
// told. Nothing is cleared between loads, so a test notes a count before it acts and waits for the
// count to grow.
class Recorder : public WKScriptMessageHandler, public WKNavigationDelegate {
 public:
  std::vector<WKScriptMessage> messages;
  // Latches: one message off the main thread turns it false and no later one can turn it back. It
  // is also true when no message came, so a test must check the number of messages as well.
  bool allOnMain = true;
  void userContentControllerDidReceiveScriptMessage(WKUserContentController&, const WKScriptMessage& message) override {
    allOnMain = allOnMain && RunLoop::main().isMainThread();
    messages.push_back(message);
  }

  // How the delegate treats the decision handler: call it once with either policy, call it twice,
  // or return without calling it.
  enum class Answer { Allow, Cancel, AllowTwice, Drop };
  std::map<std::string, Answer> answers;  // by the URL's last part; Allow otherwise
  std::vector<WKNavigationAction> actions;
  std::vector<std::string> events;
  int finished = 0;

  // Claims every selector, so a caller that asks before it calls does not leave out the callbacks
  // overridden below.
  bool respondsToSelector(std::string_view) const override { return true; }
  void webViewDecidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                              std::function<void(WKNavigationActionPolicy)> handler) override {
    // Recorded before the answer is chosen, so a cancelled or dropped navigation shows up in
    // actions too; tests wait on that, since such a navigation brings no finish.
    actions.push_back(action);
    auto url = action.request.URL.value_or("");
    auto it = answers.find(url.substr(url.rfind('/') + 1));
    switch (it == answers.end() ? Answer::Allow : it->second) {
      case Answer::Allow: handler(WKNavigationActionPolicy::Allow); break;
      case Answer::Cancel: handler(WKNavigationActionPolicy::Cancel); break;
      case Answer::AllowTwice:
        handler(WKNavigationActionPolicy::Allow);
        handler(WKNavigationActionPolicy::Allow);
        break;
      // The handler is a by-value parameter, so it goes away uncalled when this method returns.
      case Answer::Drop: break;
    }
  }
  void webViewDidStartProvisionalNavigation(WKWebView&, const WKNavigation*) override { events.push_back("start"); }
  void webViewDidFinishNavigation(WKWebView& webView, const WKNavigation*) override {
    // The URL is the view's own at the moment of the callback, so a finish reported before the
    // view's URL is updated would show up as a wrong entry.
    events.push_back("finish " + webView.URL().value_or("nil"));
    ++finished;
  }
  void webViewDidFailNavigationWithError(WKWebView&, const WKNavigation*, const NSError& error) override {
    events.push_back("fail " + error.domain);
  }
  void webViewWebContentProcessDidTerminate(WKWebView&) override { events.push_back("terminated"); }
};

// Made once the display is open.
struct Engine {
  // The order matters: the pages are on disk before anything can ask for them, and the desktop
  // starts before the view is made, because a view stays with the engine that was active when it
  // was created.
  Engine() {
    // The inline script runs while the page is parsed, so it sees just what document-start scripts
    // have left. slice() takes a copy that later pushes cannot change, and null means no such
    // script ran.
    writeFile(publicFolder + "/index.html",
              "<!DOCTYPE html><script>window.__seenAtStart = window.__order ? window.__order.slice() : null;</script>"
              "<iframe src='frame.html'></iframe>");
    // The frame notes what it sees from inside its own window: the order array there is separate
    // from the main frame's, and the type of window.webkit tells whether a message channel was put
    // into it.
    writeFile(publicFolder + "/frame.html",
              "<!DOCTYPE html><script>window.__frameSaw = window.__order ? window.__order.slice() : null;"
              "window.__frameWebkit = typeof window.webkit;</script>");
    writeFile(publicFolder + "/a.html", "<!DOCTYPE html>a");
    writeFile(publicFolder + "/b.html", "<!DOCTYPE html>b");
    startDesktop({home.home, publicFolder, [] {}});
    webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
    content = webView->configuration()->userContentController();
    webView->setNavigationDelegate(recorder);
  }

  std::vector<std::string> engineRecord() const { return GtkWebEngine::active()->evaluatedScripts(*webView); }

  // The count is read before the request, so an earlier finish cannot satisfy the wait. A load
  // that fails or is cancelled adds no finish, and the wait then ends with false.
  bool load(const std::string& page) {
    int before = recorder->finished;
    webView->loadRequest({kPage + page});
    return pumpUntil([&] { return recorder->finished > before; });
  }

  // Both optionals can be empty together: a script that yields undefined gives neither a value nor
  // an error.
  struct Result {
    std::optional<Value> value;
    std::optional<NSError> error;
    bool onMain = false;
  };
  // Turns the callback into a plain return by running the loop until it has answered. If no answer
  // comes, the result carries code -1, which differs from the codes 2, 4 and 5 the tests expect
  // from the engine.
  Result evaluate(const std::string& script) {
    std::optional<Result> result;
    webView->evaluateJavaScript(script, [&](std::optional<Value> value, std::optional<NSError> error) {
      result = Result{std::move(value), std::move(error), RunLoop::main().isMainThread()};
    });
    pumpUntil([&] { return result.has_value(); });
    return result.value_or(Result{std::nullopt, NSError{"test", -1, "no answer"}});
  }

  // Must stay ahead of publicFolder: members are initialised in the order they are declared, and
  // publicFolder is built from home.home.
  TestHome home{"", /*virtualClock=*/false};
  std::string publicFolder = home.home + "/public";
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<WKWebView> webView;  // made on the real engine
  std::shared_ptr<WKUserContentController> content;
};

Value::Array texts(std::initializer_list<const char*> items) {
  Value::Array out;
  for (const char* item : items) out.emplace_back(item);
  return out;
}

TEST(GtkWebEngine, UserScriptsRunAtDocumentStartInOrderAndInTheFramesTheyAskFor) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  // Each script creates the array if it is not there yet, so it works in whichever position it
  // runs and in a frame where the others did not.
  auto push = [](const std::string& name) { return "(window.__order = window.__order || []).push('" + name + "');"; };
  e.content->addUserScript({push("first"), WKUserScriptInjectionTime::AtDocumentStart, true});
  e.content->addUserScript({push("second"), WKUserScriptInjectionTime::AtDocumentStart, true});
  // The last argument limits a script to the main frame. With true, true and false the main frame
  // should see all three names, the iframe just "everywhere".
  e.content->addUserScript({push("everywhere"), WKUserScriptInjectionTime::AtDocumentStart, false});
  ASSERT_TRUE(e.load("index.html"));
  // frames[0] can exist before its script has run, so this waits for __frameSaw. The !! makes a
  // boolean of the array, which would not itself equal Value(true).
  ASSERT_TRUE(pumpUntil([&] { return e.evaluate("!!(frames[0] && frames[0].__frameSaw)").value == Value(true); }));
  auto seen = e.evaluate("[window.__seenAtStart, frames[0].__frameSaw]");
  ASSERT_TRUE(seen.value);
  EXPECT_EQ(*seen.value, Value(Value::Array{texts({"first", "second", "everywhere"}), texts({"everywhere"})}));
}

TEST(GtkWebEngine, MainFrameMessagesArriveOnTheMainThreadAsPlatformValues) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  e.content->addScriptMessageHandler(e.recorder, "probe");
  ASSERT_TRUE(e.load("index.html"));
  // The closing true gives the evaluation a value to assert on; postMessage by itself would leave
  // undefined, which arrives as no value.
  ASSERT_TRUE(e.evaluate("window.webkit.messageHandlers.probe.postMessage({ whole: 3, fraction: 2.5, big: 1e21, "
                         "yes: true, text: 'x', list: [1, 'y', null], inner: { no: false } }); "
                         "window.webkit.messageHandlers.probe.postMessage('plain'); "
                         "window.webkit.messageHandlers.probe.postMessage(undefined); true")
                  .value);
  // A handler added while the page is shown reaches that page at once.
  e.content->addScriptMessageHandler(e.recorder, "late");
  ASSERT_TRUE(pumpUntil([&] { return e.evaluate("!!window.webkit.messageHandlers.late").value == Value(true); }));
  e.evaluate("window.webkit.messageHandlers.late.postMessage(7)");
  // Three messages went to probe and one to late. They share one recorder, so m[0] to m[2] are
  // probe's and m[3] is late's.
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->messages.size() == 4; }));

  const auto& m = e.recorder->messages;
  EXPECT_EQ(m[0].name, "probe");
  EXPECT_EQ(m[0].body, Value(Value::Dictionary{{"whole", Value(3)},
                                               {"fraction", Value(2.5)},
                                               {"big", Value(1e21)},
                                               {"yes", Value(true)},
                                               {"text", Value("x")},
                                               {"list", Value(Value::Array{Value(1), Value("y"), Value()})},
                                               {"inner", Value(Value::Dictionary{{"no", Value(false)}})}}));
  // JavaScript has a single number type, so the kind is chosen on the way over: 3 becomes an
  // integer, while 1e21 lies beyond the 64-bit range of about 9.2e18 and has to stay real.
  EXPECT_TRUE(m[0].body.dictionary().at("whole").isInteger());
  EXPECT_TRUE(m[0].body.dictionary().at("big").isReal());
  EXPECT_EQ(m[1].body, Value("plain"));
  // undefined arrives as the empty Value, the same as the null inside the list above.
  EXPECT_EQ(m[2].body, Value());
  EXPECT_EQ(m[3].name, "late");
  EXPECT_EQ(m[3].body, Value(7));
  for (const auto& message : m) {
    EXPECT_TRUE(message.frameInfo.isMainFrame);
    EXPECT_EQ(message.webView.lock(), e.webView);
  }
  EXPECT_TRUE(e.recorder->allOnMain);
  // The subframe has no channel of its own.
  EXPECT_EQ(e.evaluate("frames[0].__frameWebkit").value, Value("undefined"));
}

// Text cut inside a surrogate pair costs that character only; a message
// nested past any sound depth is dropped like any other bad body.
TEST(GtkWebEngine, ALoneSurrogateCostsOneCharacterAndADeepMessageIsDropped) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  e.content->addScriptMessageHandler(e.recorder, "probe");
  ASSERT_TRUE(e.load("index.html"));
  // The doubled backslashes leave the escapes for JavaScript to read: a high half at the end of
  // title, a low half alone in artist. The deep body is sent as the event itself, as JSON text of
  // the form ["probe", body]; its brackets balance, so depth is the one thing wrong with it.
  ASSERT_TRUE(e.evaluate("const probe = window.webkit.messageHandlers.probe;"
                         "probe.postMessage({ title: 'Song \\ud83c', artist: '\\udfb5', playing: true });"
                         "document.dispatchEvent(new CustomEvent('tavro-script-message', { detail: '[\"probe\",' + "
                         "'['.repeat(200000) + ']'.repeat(200000) + ']' }));"
                         "probe.postMessage('after'); true")
                  .value);
  // 'after' is posted last, so by the time it arrives the deep message has had its turn. Had that
  // one been delivered, it would sit at index 1 in place of 'after'.
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->messages.size() == 2; }));
  // U+FFFD in UTF-8. "Song " keeps its five characters and just the lone half after them is
  // replaced.
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(e.recorder->messages[0].body, Value(Value::Dictionary{{"title", Value("Song " + replacement)},
                                                                  {"artist", Value(replacement)},
                                                                  {"playing", Value(true)}}));
  EXPECT_EQ(e.recorder->messages[1].body, Value("after"));
}

TEST(GtkWebEngine, EvaluationGivesTheResultOrTheErrorOnTheMainThread) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  ASSERT_TRUE(e.load("a.html"));
  auto sum = e.evaluate("1 + 1");
  EXPECT_EQ(sum.value, Value(2));
  EXPECT_FALSE(sum.error);
  EXPECT_TRUE(sum.onMain);
  // The outer parentheses make the braces an object literal; without them JavaScript would read a
  // block.
  EXPECT_EQ(e.evaluate("({ a: [1, 'b'] })").value, Value(Value::Dictionary{{"a", Value(Value::Array{Value(1), Value("b")})}}));
  auto nothing = e.evaluate("undefined");
  EXPECT_FALSE(nothing.value);
  EXPECT_FALSE(nothing.error);
  auto thrown = e.evaluate("throw new Error('boom')");
  ASSERT_TRUE(thrown.error);
  EXPECT_EQ(thrown.error->code, 4);
  EXPECT_THAT(thrown.error->localizedDescription, ::testing::HasSubstr("boom"));
  EXPECT_TRUE(thrown.onMain);
  // The script runs without throwing, but a function has no counterpart among the platform values,
  // hence a different code from the thrown error's.
  auto function = e.evaluate("(() => 1)");
  ASSERT_TRUE(function.error);
  EXPECT_EQ(function.error->code, 5);
  // The record holds each script's exact text in order, failed ones included. The comparison is
  // exact, so an evaluation added to this test must be added here too.
  EXPECT_EQ(e.engineRecord(), (std::vector<std::string>{"1 + 1", "({ a: [1, 'b'] })", "undefined",
                                                        "throw new Error('boom')", "(() => 1)"}));
}

TEST(GtkWebEngine, EachNavigationIsDecidedOnceAndADroppedDecisionCancels) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  ASSERT_TRUE(e.load("a.html"));
  // Set after a.html has loaded, so that first load was answered with the default Allow.
  e.recorder->answers = {{"b.html", Recorder::Answer::Drop}, {"frame.html", Recorder::Answer::Cancel},
                         {"index.html", Recorder::Answer::AllowTwice}};
  for (const char* target : {"b.html", "frame.html"}) {
    // Neither target will finish, so the test waits for the question instead. It also keeps the
    // second navigation from starting before the first has been asked about.
    std::size_t asked = e.recorder->actions.size();
    e.evaluate(std::string("location.href = '") + target + "'");
    ASSERT_TRUE(pumpUntil([&] { return e.recorder->actions.size() > asked; })) << target;
  }
  int finished = e.recorder->finished;
  // Both refused navigations left a.html on show, so the link is added to its body. The arrow
  // function returns nothing, which keeps the element out of the evaluation's result.
  e.evaluate("(() => { const a = document.createElement('a'); a.href = 'index.html'; document.body.appendChild(a); "
             "a.click(); })()");
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->finished > finished; }));
  EXPECT_EQ(e.webView->URL(), kPage + "index.html");

  std::vector<std::string> urls;
  for (const auto& action : e.recorder->actions) {
    urls.push_back(action.request.URL.value_or("nil") + " " + std::to_string(std::int64_t(action.navigationType)));
    ASSERT_TRUE(action.targetFrame);
    EXPECT_TRUE(action.targetFrame->isMainFrame);
  }
  // The first load is the host's own (other); then two the page made by
  // script (other), then a link. The iframe of index.html is asked about too.
  EXPECT_THAT(urls, ::testing::IsSupersetOf({kPage + "a.html -1", kPage + "b.html -1", kPage + "frame.html -1",
                                             kPage + "index.html 0"}));
  // IsSupersetOf allows extra entries, so the finishes carry the rest of the proof: the handler
  // called twice still gives one load, and the dropped one gives none.
  EXPECT_EQ(std::count(e.recorder->events.begin(), e.recorder->events.end(), "finish " + kPage + "index.html"), 1);
  EXPECT_EQ(std::count(e.recorder->events.begin(), e.recorder->events.end(), "finish " + kPage + "b.html"), 0);
}

TEST(GtkWebEngine, LoadsReportStartFinishAndFailure) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  ASSERT_TRUE(e.load("a.html"));
  // A refused path fails the load (a missing file is a 404 page, which loads).
  e.webView->loadRequest({kPage + "..%2fmissing.html"});
  // load() would wait for a finish that does not come, so this looks for "fail " at the start of
  // the newest event. back() is valid because the first load has already left entries.
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->events.back().rfind("fail ", 0) == 0; }));
  EXPECT_THAT(e.recorder->events, ElementsAre("start", "finish " + kPage + "a.html", "start", ::testing::StartsWith("fail ")));
}

TEST(GtkWebEngine, TheBackForwardListFollowsWebKits) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  ASSERT_TRUE(e.load("a.html"));
  ASSERT_TRUE(e.load("b.html"));
  ASSERT_TRUE(e.load("index.html"));
  // Taken after the three loads, so the wait below is met by the page that history.back() brings
  // and not by index.html's own finish.
  int finished = e.recorder->finished;
  e.evaluate("history.back()");
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->finished > finished; }));
  const auto& list = e.webView->backForwardList();
  ASSERT_TRUE(list.currentItem());
  EXPECT_EQ(list.currentItem()->URL, kPage + "b.html");
  // Loading a, b and index and then going back one leaves b current, with one entry on each side.
  // Going back moves index.html to the forward list and does not discard it.
  ASSERT_EQ(list.backList().size(), 1u);
  EXPECT_EQ(list.backList()[0].URL, kPage + "a.html");
  ASSERT_EQ(list.forwardList().size(), 1u);
  EXPECT_EQ(list.forwardList()[0].URL, kPage + "index.html");
  EXPECT_EQ(e.webView->URL(), kPage + "b.html");
}

TEST(GtkWebEngine, TheGestureSwitchIsWebKitsSetting) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  // Read from the WebKit widget itself, so the checks see the engine's setting and not a value the
  // web view merely remembers. The same settings object is read again after each switch.
  auto* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(GtkWebEngine::active()->widget(*e.webView)));
  EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
  e.webView->setAllowsBackForwardNavigationGestures(true);
  EXPECT_TRUE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
  e.webView->setAllowsBackForwardNavigationGestures(false);
  EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
}

TEST(GtkWebEngine, AKilledContentProcessIsReportedAndThePageCanBeReloaded) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  ASSERT_TRUE(e.load("a.html"));
  GtkWebEngine::active()->terminateWebContent(*e.webView);
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->events.back() == "terminated"; }));
  // Until a new document is there, nothing runs.
  auto early = e.evaluate("1");
  // The evaluation has to answer with an error while there is no document; a callback that stayed
  // silent would show up here as code -1 instead of 2.
  ASSERT_TRUE(early.error);
  EXPECT_EQ(early.error->code, 2);
  int finished = e.recorder->finished;
  e.webView->reload();
  ASSERT_TRUE(pumpUntil([&] { return e.recorder->finished > finished; }));
  // Reading the body shows that the reloaded document is there and that scripts run in it again,
  // which the finish callback alone would not prove.
  EXPECT_EQ(e.evaluate("document.body.textContent").value, Value("a"));
}

// A web view keeps the engine that made it: made on the headless engine before
// the real one is installed, it still loads there, and dropping it afterwards
// runs the headless clean-up, not WebKit's on a page it never had.
TEST(GtkWebEngine, AWebViewMadeBeforeTheEngineWasInstalledStaysWithItsOwnEngine) {
  TAVRO_ON_A_DISPLAY();
  // Has to come before Engine, whose constructor starts the desktop and with it the real engine.
  auto early = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  Engine e;
  early->loadRequest({"https://app.test/early"});
  ASSERT_TRUE(pumpUntil([&] { return early->URL() == "https://app.test/early"; }));
  EXPECT_EQ(GtkWebEngine::active()->widget(*early), nullptr);

  // Static, so the lambda below can use it without a capture; with a capture it would not convert
  // to the plain function pointer GLib takes. The writer stays installed after this test, and the
  // counter outlives it as well.
  static int complaints = 0;
  // Installed just before the view is dropped, so that messages from start-up are not counted.
  // Each message is still passed on to the default writer and appears in the output as usual.
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) ++complaints;
        return g_log_writer_default(level, fields, count, nullptr);
      },
      nullptr, nullptr);
  early.reset();
  EXPECT_EQ(complaints, 0);
  EXPECT_TRUE(e.load("a.html")) << "the real engine's own web view is untouched";
}

// This process's web content processes, by process id.
std::vector<pid_t> webContentProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process directories in /proc have names made of digits alone; this passes over entries such
    // as "self" and keeps the stoi below from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parentInStatFile(entry.path().string() + "/stat") != ::getpid()) continue;
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    // Linux cuts comm to 15 characters, so "WebKitWebProcess" with its 16 reads "WebKitWebProces".
    // A process that ended meanwhile leaves command empty and is passed over.
    if (command.rfind("WebKitWebProces", 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// The desktop starts the first view's web process before any view is asked
// for; the first view then loads in that process, with nothing in its history
// from before.
TEST(GtkWebEngine, TheFirstViewLoadsInTheWebProcessStartedWithTheDesktop) {
  TAVRO_ON_A_DISPLAY();
  // Set up by hand because Engine makes a view in its constructor, and here the process has to be
  // seen before there is one.
  TestHome home{"", /*virtualClock=*/false};
  writeFile(home.home + "/public/a.html", "<!DOCTYPE html>a");
  startDesktop({home.home, home.home + "/public", [] {}});
  ASSERT_TRUE(pumpUntil([] { return webContentProcesses().size() == 1; }));
  const auto started = webContentProcesses();

  auto recorder = std::make_shared<Recorder>();
  auto webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  webView->setNavigationDelegate(recorder);
  webView->loadRequest({kPage + "a.html"});
  ASSERT_TRUE(pumpUntil([&] { return recorder->finished > 0; }));
  // The exact list also rules out a start or finish from whatever the process showed before this
  // view's first request.
  EXPECT_THAT(recorder->events, ElementsAre("start", "finish " + kPage + "a.html"));
  // The same process id before and after means the view took over the waiting process; a
  // replacement or an additional one would make the lists differ.
  EXPECT_EQ(webContentProcesses(), started);
  EXPECT_TRUE(webView->backForwardList().backList().empty());
}

TEST(GtkWebEngine, CookiesSetInTheStoreAreReadBackAndKeptInTheHome) {
  TAVRO_ON_A_DISPLAY();
  Engine e;
  auto& store = WKWebsiteDataStore::defaultDataStore()->httpCookieStore();
  bool set = false;
  store.setCookie({"sessionid", "v4lue", ".qishui.com"}, [&] { set = true; });
  ASSERT_TRUE(pumpUntil([&] { return set; }));
  // Optional, so that an answer with an empty list ends the wait and fails the size check, instead
  // of looking like no answer yet.
  std::optional<std::vector<HTTPCookie>> cookies;
  bool onMain = false;
  store.getAllCookies([&](std::vector<HTTPCookie> all) {
    onMain = RunLoop::main().isMainThread();
    cookies = std::move(all);
  });
  ASSERT_TRUE(pumpUntil([&] { return cookies.has_value(); }));
  EXPECT_TRUE(onMain);
  ASSERT_EQ(cookies->size(), 1u);
  EXPECT_EQ((*cookies)[0].name, "sessionid");
  EXPECT_EQ((*cookies)[0].value, "v4lue");
  EXPECT_EQ((*cookies)[0].domain, ".qishui.com");
  // Waits for the file because the cookie can be readable from the store before it has reached the
  // disk.
  EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(e.home.home + "/Library/WebKit/cookies.sqlite"); }));
}

}  // namespace
}  // namespace platform
