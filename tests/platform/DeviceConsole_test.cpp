// The device console in-process: every command against the simulated device,
// with what it does or prints; lines that fit no command; and the README's
// list of commands against the table.
#include "ProcessEntry/DeviceConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AVFoundation/AVAudioSession.h"
#include "Darwin/Memory.h"
#include "Device/DesktopModule.h"
#include "Device/Device.h"
#include "Foundation/ClassRegistry.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WebDeviceControl.h"
#include "tests/support/TestHome.h"

namespace platform::consoletest {
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// What the fixture saw happen, in order.
Lines events;
// The tests compare this list as text and in order, so the wording used by the callers below is
// part of what the tables expect.
void record(std::string event) { events.push_back(std::move(event)); }

// The one screen of the simulated app: a web view with a button under it. Its callbacks turn what
// a command causes into recorded events. The class name, the frames and the order of the subviews
// also appear in the expected answer to "ui dump", so a change here must be made there too.
class Page : public UIViewController, public WKNavigationDelegate, public WKScriptMessageHandler {
 public:
  std::shared_ptr<UIView> loadView() override {
    auto view = std::make_shared<UIView>(UIScreenBounds);
    auto configuration = std::make_shared<WKWebViewConfiguration>();
    // This is the single line that "web scripts" is expected to print.
    configuration->userContentController()->addUserScript({"window.fromHost = 1"});
    web_ = WKWebView::initWithFrame(CGRectMake(0, 0, 390, 800), configuration);
    view->addSubview(web_);
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(10, 800, 100, 44));
    // A title of two words makes "ui tap" take the rest of the line as the title and not just the
    // next word.
    button->setTitle("Close all", UIControlStateNormal);
    view->addSubview(button);
    button_ = button;
    return view;
  }
  // shared_from_this needs the page to be owned by a shared_ptr already, which Scene sees to with
  // make_shared. The casts are there because it yields a pointer to a base type and not to the
  // handler interfaces. The channel name "ch" is the one the "web post" rows send to.
  void viewDidLoad() override {
    web_->configuration()->userContentController()->addScriptMessageHandler(
        std::dynamic_pointer_cast<WKScriptMessageHandler>(shared_from_this()), "ch");
    web_->setNavigationDelegate(std::dynamic_pointer_cast<WKNavigationDelegate>(shared_from_this()));
    button_->addTarget(shared_from_this(), "close", UIControlEventTouchUpInside);
    // Kept for "web evaluated", which must list this script alone although the "web eval" rows run
    // before it.
    web_->evaluateJavaScript("document.title = 'host'");
  }
  // The string "close" must match the action given to addTarget. The other two selectors announce
  // the navigation callbacks overridden below.
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "close" || selector == selectors::decidePolicyForNavigationAction ||
           selector == selectors::webContentProcessDidTerminate;
  }
  // The button is the sole sender, so the selector is not looked at. The word differs from the
  // desktop's "desktop click", which lets the two "ui tap Close all" rows tell which way the tap
  // went.
  void performSelector(std::string_view) override { record("tapped"); }

  void webViewDecidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                              std::function<void(WKNavigationActionPolicy)> decided) override {
    record("navigation " + std::to_string(static_cast<int>(action.navigationType)) + " " +
           action.request.URL.value_or("") + (action.targetFrame ? "" : " new window"));
    // Cancelling keeps the page where it was. The later "ui dump" row relies on this, as it
    // expects url=nil after four navigations.
    decided(WKNavigationActionPolicy::Cancel);
  }
  void webViewWebContentProcessDidTerminate(WKWebView&) override { record("content process ended"); }
  void userContentControllerDidReceiveScriptMessage(WKUserContentController&, const WKScriptMessage& message) override {
    // The body is written out again from the parsed value, so the spaces typed between JSON tokens
    // are gone: {"a": [1, 2.5]} is recorded as {"a":[1,2.5]}. A body that cannot be written shows
    // as "?".
    record("message " + message.name + (message.frameInfo.isMainFrame ? " main " : " subframe ") +
           JSONSerialization::dataWithJSONObject(message.body).value_or("?"));
  }

 private:
  std::shared_ptr<WKWebView> web_;
  std::shared_ptr<UIButton> button_;
};

// Holds the window for as long as the scene delegate lives. Making it the key window matters
// because "ui tap" looks for its button there.
class Scene : public UIWindowSceneDelegate {
 public:
  void sceneWillConnectToSession(const std::shared_ptr<UIScene>& scene, const std::shared_ptr<UISceneSession>&,
                                 const UISceneConnectionOptions&) override {
    window_ = UIWindow::initWithWindowScene(std::dynamic_pointer_cast<UIWindowScene>(scene));
    window_->setRootViewController(std::make_shared<Page>());
    window_->makeKeyAndVisible();
  }

 private:
  std::shared_ptr<UIWindow> window_;
};

// Records the four lifecycle calls apart, so that "lifecycle background" can be seen to give two
// of them in order while "lifecycle resign" gives just the first.
class App : public UIApplicationDelegate {
 public:
  void applicationWillResignActive(UIApplication&) override { record("will resign active"); }
  void applicationDidEnterBackground(UIApplication&) override { record("did enter background"); }
  void applicationWillEnterForeground(UIApplication&) override { record("will enter foreground"); }
  void applicationDidBecomeActive(UIApplication&) override { record("did become active"); }
  std::shared_ptr<UISceneConfiguration> configurationForConnectingSceneSession(
      UIApplication&, const std::shared_ptr<UISceneSession>& session, const UISceneConnectionOptions&) override {
    auto configuration = std::make_shared<UISceneConfiguration>("Default Configuration", session->role);
    // This links the app to its screen: the scene delegate named here builds the window and the
    // page once the session connects.
    configuration->setDelegateClass<Scene>();
    return configuration;
  }
};

// The installed engine's page side, except that a developer's script answers
// later, as a real engine's does.
class LaterEvaluation : public WebDeviceControl {
 public:
  Result<void> pageNavigation(WKWebView& web, const std::string& url, WKNavigationType type, bool newWindow) override {
    return real().pageNavigation(web, url, type, newWindow);
  }
  void terminateWebContent(WKWebView& web) override { real().terminateWebContent(web); }
  // Covers the ways an evaluation can end. "refused" fails through the return value and leaves
  // done uncalled, "throw 1" fails through done, and other scripts succeed with a fixed "2", since
  // nothing is really evaluated.
  Result<void> evaluateForDeveloper(WKWebView&, const std::string& script, DeveloperResult done) override {
    if (script == "refused") return Failure{"cannot run that"};
    if (script == "never") return {};  // a Promise that never settles
    // Answering from the main queue means done runs after this call has returned, so script and
    // done are captured by copy.
    DispatchQueue::main().async([script, done] {
      if (script == "throw 1") done(Failure{"thrown"});
      else done(std::string("2"));
    });
    return {};
  }

 private:
  // Looked up at the time of the call, so the forwarded calls reach whichever engine is active
  // then.
  static WebDeviceControl& real() { return *WebDeviceControl::active(); }
};

// A desktop that is running: clicks and screenshots are recorded, a
// screenshot is taken later.
bool desktopOn = false;
// The console is handed a pointer to this table, so it lives at namespace scope. Its functions
// have no fixture to capture and report through record instead.
const DesktopModule kDesktop = [] {
  DesktopModule desktop{};
  desktop.desktopRunning = [] { return true; };
  desktop.desktopClick = [](const UIButton& button) {
    record("desktop click " + button.titleForState(UIControlStateNormal).value_or(""));
    return true;
  };
  // The event is recorded before done is called, so it is already in the list when the console
  // answers.
  desktop.desktopScreenshot = [](const std::string& path, std::function<void(Result<void>)> done) {
    DispatchQueue::main().async([path, done] {
      record("screenshot " + path);
      done({});
    });
  };
  return desktop;
}();

void observe(const std::string& name, const std::string& key, const std::string& what) {
  // The observer outlives this call and so holds copies of the key and the text. A key found in
  // the user info adds its value, as in "interruption 1"; without one the event is the bare text.
  NotificationCenter::defaultCenter().addObserver(name, nullptr, [key, what](const Notification& n) {
    std::string event = what;
    if (n.userInfo && n.userInfo->count(key)) event += " " + n.userInfo->at(key).description();
    // Posted from another thread: recorded on the main queue, as the app does.
    DispatchQueue::main().async([event] { record(event); });
  });
}

class DeviceConsoleTest : public ::testing::Test {
 protected:
  // Observers and the stored default are in place before launch, which brings up the app, its
  // scene and the page. The queue is drained before the events are cleared, because work queued by
  // the launch could otherwise record into the first test's list.
  void SetUp() override {
    observe(AVAudioSessionInterruptionNotification, AVAudioSessionInterruptionTypeKey, "interruption");
    observe(AVAudioSessionRouteChangeNotification, AVAudioSessionRouteChangeReasonKey, "route change");
    observe(AVAudioSessionMediaServicesWereResetNotification, "", "media services reset");
    observe(UIApplicationDidReceiveMemoryWarningNotification, "", "memory warning");
    UserDefaults::standardUserDefaults().setObject(Value::Dictionary{{"a", Value::Array{1, 2.5}}}, "stored");
    Device::shared().launch(NSStringFromClass<App>());
    // What `web opened` lists: the simulated device only records it.
    UIApplication::sharedApplication().openURL("https://a.test/elsewhere");
    RunLoop::main().drain();
    events.clear();
  }

  // The answer's lines, the closing one included; once it has come.
  Lines run(const std::string& line) {
    // The callback refers to this local variable, so run suits lines that answer while the main
    // queue drains. The test of the evaluation that never answers passes its own callback for that
    // reason.
    std::optional<std::string> answer;
    console.run(line, [&answer](const std::string& text) {
      EXPECT_FALSE(answer) << "answered twice";
      answer = text;
    });
    RunLoop::main().drain();
    Lines lines;
    // No answer becomes a line of its own, so the comparison fails with a readable text. Splitting
    // drops the line ends: "2\nok\n" becomes "2" and "ok".
    std::istringstream in(answer.value_or("(no answer)\n"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  tavro::testing::TestHome home;
  // Declared before the console, whose host hands out a pointer to it, so it is built first and
  // destroyed last.
  LaterEvaluation engine;
  DeviceConsole console{[this] {
    DeviceConsoleHost host;
    host.quit = [] { record("quit"); };
    host.engineForTesting = [this] { return &engine; };
    // The flag is read when the console asks, so a table row can switch the desktop on or off
    // without a new console.
    host.desktopForTesting = [] { return desktopOn ? &kDesktop : nullptr; };
    return host;
  }()};
};

// A result that tests true here is an error, so true means failure. In footprintProbe it is the
// other way round.
std::string activationProbe() {
  return AVAudioSession::sharedInstance().setActive(true, 0) ? "activation fails" : "activation succeeds";
}

std::string footprintProbe() {
  task_vm_info info;
  return task_info_vm(info) ? "footprint known" : "footprint unknown";
}

// A granted task is left running on purpose: the "task expire" row after "task refuse off" needs
// it, and its handler records the "task expired" expected there.
std::string taskProbe() {
  auto task = UIApplication::sharedApplication().beginBackgroundTaskWithName("probe", [] { record("task expired"); });
  return task == UIBackgroundTaskInvalid ? "task refused" : "task granted";
}

// The engine accepts "never" without calling done, so the console's own limit has to end the wait.
// The loop's time is moved by 9.9 seconds and then 0.2, so the limit lies between 9.9 and 10.1.
// Collecting answers in a list would also show a second one.
TEST_F(DeviceConsoleTest, AnEvaluationThatNeverAnswersTimesOutAfterTenSeconds) {
  std::vector<std::string> answers;
  console.run("web eval never", [&answers](const std::string& text) { answers.push_back(text); });
  RunLoop::main().advance(9.9);
  EXPECT_THAT(answers, IsEmpty());
  RunLoop::main().advance(0.2);
  EXPECT_EQ(answers, std::vector<std::string>{"error: timed out\n"});
}

TEST_F(DeviceConsoleTest, EveryCommandDoesWhatItsRowSays) {
  // Both lists are compared whole and in order, so an event that is not listed fails the row just
  // as a missing one does.
  struct Case {
    std::string line;
    Lines answer;
    Lines effects;
    std::function<std::string()> probe = {};  // what is looked at after the answer, as one more effect
    bool desktop = false;
  };
  // The rows run in this order against one launched device and what they change carries over:
  // "lifecycle foreground" follows "lifecycle background", and the rows that switch a failure on
  // are followed by those that switch it off. Keep such pairs together when adding a row.
  const std::vector<Case> cases = {
      {"lifecycle background", {"ok"}, {"will resign active", "did enter background"}},
      {"lifecycle foreground", {"ok"}, {"will enter foreground", "did become active"}},
      {"lifecycle resign", {"ok"}, {"will resign active"}},
      {"lifecycle active", {"ok"}, {"did become active"}},
      {"audio interruption began", {"ok"}, {"interruption 1"}},
      {"audio interruption ended", {"ok"}, {"interruption 0"}},
      {"audio route-change 2", {"ok"}, {"route change 2"}},
      {"audio media-reset", {"ok"}, {"media services reset"}},
      {"audio fail on", {"ok"}, {"activation fails"}, activationProbe},
      {"audio fail off", {"ok"}, {"activation succeeds"}, activationProbe},
      {"memory warning", {"ok"}, {"memory warning"}},
      {"memory fail on", {"ok"}, {"footprint unknown"}, footprintProbe},
      {"memory fail off", {"ok"}, {"footprint known"}, footprintProbe},
      {"task refuse on", {"ok"}, {"task refused"}, taskProbe},
      {"task refuse off", {"ok"}, {"task granted"}, taskProbe},
      {"task expire", {"ok"}, {"task expired"}},
      {"web navigate https://a.test/", {"ok"}, {"navigation 0 https://a.test/"}},
      {"web navigate https://a.test/b 1", {"ok"}, {"navigation 1 https://a.test/b"}},
      {"web navigate https://a.test/c -1 newwindow", {"ok"}, {"navigation -1 https://a.test/c new window"}},
      {"web navigate https://a.test/d newwindow", {"ok"}, {"navigation 0 https://a.test/d new window"}},
      {"web post ch {\"a\": [1, 2.5]}", {"ok"}, {"message ch main {\"a\":[1,2.5]}"}},
      {"web post\tch\t[1,\t\"x y\"]\t", {"ok"}, {"message ch main [1,\"x y\"]"}},
      {"web post-subframe ch null", {"ok"}, {"message ch subframe null"}},
      {"web eval 1 + 1", {"2", "ok"}, {}},
      {"web eval throw 1", {"error: thrown"}, {}},
      {"web eval refused", {"error: cannot run that"}, {}},
      {"web terminate", {"ok"}, {"content process ended"}},
      {"web evaluated", {"document.title = 'host'", "ok"}, {}},
      {"web opened", {"https://a.test/elsewhere", "ok"}, {}},
      {"web scripts", {"window.fromHost = 1", "ok"}, {}},
      {"cookie add sid s3ss\"ion .a.test", {"ok"}, {"cookie sid=s3ss\"ion .a.test"}, [] {
         // The cookies come through a callback, so the queue is drained before the result is read.
         // The quote inside the value shows that it is stored as typed.
         std::string found = "no cookie";
         WKWebsiteDataStore::defaultDataStore()->httpCookieStore().getAllCookies([&found](std::vector<HTTPCookie> all) {
           for (const auto& c : all)
             if (c.name == "sid") found = "cookie sid=" + c.value + " " + c.domain;
         });
         RunLoop::main().drain();
         return found;
       }},
      {"ui dump",
       {"window level=0 hidden=false key=true root=Page", "  UIView frame=0,0,390,844",
        "    WKWebView frame=0,0,390,800 url=nil gestures=off", "    UIButton frame=10,800,100,44 title=Close all", "ok"},
       {}},
      {"ui tap Close all ", {"ok"}, {"tapped"}},
      {"ui tap Close all", {"ok"}, {"desktop click Close all"}, {}, true},
      {"ui tap Open", {"error: no button titled Open in the key window"}, {}},
      {"ui screenshot /tmp/shot.png", {"error: no desktop windows to take"}, {}},
      {"ui screenshot /tmp/shot.png", {"ok"}, {"screenshot /tmp/shot.png"}, {}, true},
      {"defaults get stored", {"{\"a\":[1,2.5]}", "ok"}, {}},
      {"defaults get absent", {"nil", "ok"}, {}},
      {"quit", {"ok"}, {"quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    events.clear();
    desktopOn = c.desktop;
    EXPECT_THAT(run(c.line), ElementsAreArray(c.answer));
    // The probe runs after the command has answered and becomes the last event, so its finding is
    // compared along with the effects.
    if (c.probe) record(c.probe());
    EXPECT_THAT(events, ElementsAreArray(c.effects));
  }
  // The expected help comes from the console's own table, which is why "help" has no row above and
  // is let through in the check below.
  Lines help;
  for (const auto& line : consoleHelpLines(console.commands())) help.push_back(line);
  help.push_back("ok");
  EXPECT_THAT(run("help"), ElementsAreArray(help));

  // Each row of the table has a case above.
  for (const auto& command : console.commands()) {
    bool covered = command.verb == std::vector<std::string>{"help"};
    for (const auto& c : cases) {
      ConsoleLine line(c.line);
      // Whole words are compared, so a "web post-subframe" line does not cover "web post". The
      // size is checked first because std::equal would read past the end of a line with fewer
      // words than the verb.
      covered = covered || (line.words().size() >= command.verb.size() &&
                            std::equal(command.verb.begin(), command.verb.end(), line.words().begin()));
    }
    EXPECT_TRUE(covered) << command.synopsis();
  }
}

TEST_F(DeviceConsoleTest, ALineThatFitsNoRowIsRefusedAndDoesNothing) {
  struct Case {
    std::string line;
    std::string error;  // empty: the line answers ok
  };
  // The rows show where parsing stops. Command names are case-sensitive, an unknown line is quoted
  // with its spaces as typed, and the rest of a "web post" line must be one JSON value, so "[1]
  // [2]" is refused. Usage errors end with the synopsis of the command concerned.
  for (const auto& c : {
           Case{"", ""},
           Case{" \t ", ""},
           Case{"bogus", "unknown command: bogus; help lists the commands"},
           Case{"Quit", "unknown command: Quit; help lists the commands"},
           Case{"audio", "unknown command: audio; audio takes interruption, route-change, media-reset or fail"},
           Case{"ui  press  x", "unknown command: ui  press  x; ui takes dump, tap or screenshot"},
           Case{"quit now", "unexpected now; usage: quit"},
           Case{"lifecycle", "missing background | foreground | resign | active; usage: lifecycle background | foreground | resign | active"},
           Case{"lifecycle sideways", "expected background, foreground, resign or active, not sideways; usage: lifecycle background | foreground | resign | active"},
           Case{"audio fail yes", "expected on or off, not yes; usage: audio fail on | off"},
           Case{"audio route-change", "missing N; usage: audio route-change N"},
           Case{"audio route-change x", "not a number in range: x; usage: audio route-change N"},
           Case{"audio route-change -1", "not a number in range: -1; usage: audio route-change N"},
           Case{"web navigate", "missing URL; usage: web navigate URL [TYPE] [newwindow]"},
           Case{"web navigate https://a.test/ 5", "not a number in range: 5; usage: web navigate URL [TYPE] [newwindow]"},
           Case{"web navigate https://a.test/ newwindow 1", "unexpected 1; usage: web navigate URL [TYPE] [newwindow]"},
           Case{"web post ch", "missing JSON; usage: web post CHANNEL JSON"},
           Case{"web post ch {\"a\": ", "not JSON"},
           Case{"web post ch [1] [2]", "not JSON"},
           Case{"web eval", "missing JS; usage: web eval JS"},
           Case{"cookie add a b", "missing DOMAIN; usage: cookie add NAME VALUE DOMAIN"},
           Case{"defaults get a b", "unexpected b; usage: defaults get KEY"},
       }) {
    SCOPED_TRACE(c.line);
    events.clear();
    EXPECT_THAT(run(c.line), ElementsAreArray({c.error.empty() ? "ok" : "error: " + c.error}));
    // A refused line must leave no trace, so arguments have to be checked before a command acts on
    // the device.
    EXPECT_THAT(events, IsEmpty());
  }
}

// The README's block under "The device console" is what help prints.
TEST(DeviceConsoleReadme, ListsTheCommandsAsHelpPrintsThem) {
  // The build supplies the source folder as a macro, so the README is found whatever folder the
  // test is run from.
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  Lines block;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    // A "### " heading turns the section on if it matches exactly and off otherwise.
    if (line.rfind("### ", 0) == 0) inSection = line == "### The device console";
    if (!inSection) continue;
    // The first fence in the section opens the block and the next ends the reading. Matching just
    // the start of the line allows a language name after the opening fence.
    if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (inBlock) block.push_back(line);
  }
  // No command is run here, so a host with an empty quit is enough to read the table.
  DeviceConsoleHost host;
  host.quit = [] {};
  DeviceConsole console(host);
  // The comparison covers wording and order. If the heading is renamed, the block stays empty and
  // fails against the table.
  EXPECT_THAT(block, ElementsAreArray(consoleHelpLines(console.commands())));
}

}  // namespace platform::consoletest
