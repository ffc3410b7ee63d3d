/*
 * Turns typed lines into calls on the simulated device, the web engine and the desktop windows,
 * and answers each with what it printed and a closing line. A reader thread takes a line, posts it
 * to the main queue and waits for the answer before it reads the next. There the line is matched
 * to a row of the table and the row's function runs: it returns, throws a ConsoleError, or takes
 * later() and answers from a callback. These endings share one finish function, which lets just
 * the first answer through.
 */
#include "ProcessEntry/DeviceConsole.h"

#include <cstdint>
#include <future>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

#include "Device/DesktopModule.h"
#include "Device/Device.h"
#include "Device/SimulatedFailures.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WebDeviceControl.h"

namespace platform {
namespace {
using Arg = ConsoleArgument;
using Args = ConsoleArguments;

// How long `web eval` waits for the page's answer.
constexpr double kEvaluationTimeout = 10;

const std::string kAudioFailure = "The operation couldn’t be completed. (simulated audio-session failure)";

std::string number(double d) { return shortestDecimal(d); }

std::string frameText(const CGRect& f) {
  return number(f.x) + "," + number(f.y) + "," + number(f.width) + "," + number(f.height);
}

// Writes the view before its subviews, two spaces deeper per level, so the indentation alone shows
// the tree. A root view starts at depth 1 and so sits under its window's line.
void dumpView(std::ostream& out, const std::shared_ptr<UIView>& view, int depth) {
  out << std::string(2 * depth, ' ') << view->className() << " frame=" << frameText(view->frame());
  if (auto web = std::dynamic_pointer_cast<WKWebView>(view))
    out << " url=" << web->URL().value_or("nil") << " gestures=" << (web->allowsBackForwardNavigationGestures() ? "on" : "off");
  if (auto button = std::dynamic_pointer_cast<UIButton>(view))
    out << " title=" << button->titleForState(UIControlStateNormal).value_or("nil");
  out << "\n";
  for (const auto& sub : view->subviews()) dumpView(out, sub, depth + 1);
}

void dumpWindows(std::ostream& out) {
  for (const auto& window : UIApplication::sharedApplication().windows()) {
    auto root = window->rootViewController();
    out << "window level=" << number(window->windowLevel()) << " hidden=" << (window->isHidden() ? "true" : "false")
        << " key=" << (window->isKeyWindow() ? "true" : "false") << " root=" << (root ? root->className() : "nil")
        << "\n";
    // In UIKit, asking a controller for its view loads it. A root not yet loaded is passed over,
    // so that a dump does not change what it reports on.
    if (root && root->isViewLoaded()) dumpView(out, root->view(), 1);
  }
}

// Searches depth first, a view before its subviews, and returns the first exact match, so of two
// buttons with the same title the one earlier in the tree is found. A button without a title
// matches nothing, not even an empty one.
std::shared_ptr<UIButton> buttonTitled(const std::shared_ptr<UIView>& view, const std::string& title) {
  if (!view) return nullptr;
  if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->titleForState(UIControlStateNormal) == title)
    return button;
  for (const auto& sub : view->subviews())
    if (auto found = buttonTitled(sub, title)) return found;
  return nullptr;
}

// Throws instead of returning null, so the rows can dereference the result at once; run catches
// the error and makes it the answer.
std::shared_ptr<WKWebView> mainWebView() {
  auto web = Device::shared().mainWebView();
  if (!web) throw ConsoleError{"no main web view"};
  return web;
}

// What the commands reach besides the device.
struct Surroundings {
  DeviceConsoleHost host;

  // Looked up at each call and not stored, so an engine installed after the table was built is
  // still found. The testing hook, when set, replaces the active engine even if it returns null.
  WebDeviceControl& engine() const {
    auto* control = host.engineForTesting ? host.engineForTesting() : WebDeviceControl::active();
    if (!control) throw ConsoleError{"the web engine does not take page events"};
    return *control;
  }
  // May be null, unlike engine(): a tap can do without the desktop, so each caller decides what
  // its absence means.
  const DesktopModule* desktop() const { return host.desktopForTesting ? host.desktopForTesting() : loadedDesktopModule(); }
};

const Arg kOnOff = Arg::choice({"on", "off"});

// The rows, in the order help lists them.
std::vector<ConsoleCommand> deviceCommands(const std::shared_ptr<const Surroundings>& around) {
  // The rows keep this reference for as long as the table lives. What belongs to the host comes
  // through `around`, whose ownership the rows share.
  auto& device = Device::shared();
  return {
      {{"lifecycle"}, {Arg::choice({"background", "foreground", "resign", "active"})},
       "a lifecycle event, delivered in the platform's order",
       [&device](const Args& a, ConsoleAnswer&) {
         // The row offers four words, so the last branch needs no test of its own: it stands for
         // active.
         const auto& event = a.text(0);
         if (event == "background") device.enterBackground();
         else if (event == "foreground") device.enterForeground();
         else if (event == "resign") device.resignActive();
         else device.becomeActive();
       }},
      {{"audio", "interruption"}, {Arg::choice({"began", "ended"})}, "an audio-session interruption begins or ends",
       [&device](const Args& a, ConsoleAnswer&) { device.audioInterruption(a.text(0) == "began" ? 1 : 0); }},
      {{"audio", "route-change"}, {Arg::number("N", 0, INT64_MAX)}, "the audio route changes for reason N",
       [&device](const Args& a, ConsoleAnswer&) { device.audioRouteChange(static_cast<std::uint64_t>(a.number(0))); }},
      {{"audio", "media-reset"}, {}, "the media services are reset",
       [&device](const Args&, ConsoleAnswer&) { device.audioMediaServicesReset(); }},
      {{"audio", "fail"}, {kOnOff}, "category and activation calls fail, or succeed",
       [](const Args& a, ConsoleAnswer&) {
         SimulatedFailures::setAudioFailure(a.text(0) == "on" ? std::optional<std::string>(kAudioFailure) : std::nullopt);
       }},
      {{"memory", "warning"}, {}, "a memory warning", [&device](const Args&, ConsoleAnswer&) { device.memoryWarning(); }},
      {{"memory", "fail"}, {kOnOff}, "the footprint query fails, or succeeds",
       [](const Args& a, ConsoleAnswer&) { SimulatedFailures::setFootprintQueryFails(a.text(0) == "on"); }},
      {{"task", "refuse"}, {kOnOff}, "background tasks are refused, or granted",
       [](const Args& a, ConsoleAnswer&) { SimulatedFailures::setBackgroundTasksRefused(a.text(0) == "on"); }},
      {{"task", "expire"}, {}, "the held background task's time runs out",
       [&device](const Args&, ConsoleAnswer&) { device.expireBackgroundTask(); }},
      {{"web", "navigate"}, {Arg::word("URL"), Arg::number("TYPE", -1, 4, true), Arg::flag("newwindow")},
       "the main page starts a navigation of TYPE (0 if not given); newwindow: for a new window",
       [around](const Args& a, ConsoleAnswer&) {
         auto type = static_cast<WKNavigationType>(a.given(1) ? a.number(1) : 0);
         // A refusal by the engine comes back as a value; thrown on as a ConsoleError, it becomes
         // the `error: ` line.
         if (auto started = around->engine().pageNavigation(*mainWebView(), a.text(0), type, a.given(2)); !started)
           throw ConsoleError{started.error()};
       }},
      {{"web", "post"}, {Arg::word("CHANNEL"), Arg::json("JSON")}, "the main page posts the value",
       [&device](const Args& a, ConsoleAnswer&) { device.postScriptMessage(*mainWebView(), a.text(0), a.json(1), true); }},
      {{"web", "eval"}, {Arg::text("JS")},
       "runs JS in the main page; prints the result (a Promise's once settled) as JSON, or undefined",
       [around](const Args& a, ConsoleAnswer& answer) {
         // The developer's own script: not recorded with what the host evaluated.
         auto& engine = around->engine();
         // Held in a local because evaluateForDeveloper takes the view by reference.
         auto web = mainWebView();
         // From here on run no longer answers when this function returns. The timer and the
         // evaluation each hold a copy of `later`, and whichever calls first gives the answer; the
         // other call is ignored.
         auto later = answer.later();
         // A Promise that never settles, or a page that hangs, still answers.
         DispatchQueue::main().asyncAfter(kEvaluationTimeout, [later] { later("", Failure{"timed out"}); });
         auto started = engine.evaluateForDeveloper(*web, a.text(0), [later](Result<std::string> json) {
           if (json) later(*json + "\n", {});
           else later("", Failure{json.error()});
         });
         // The timer is already set at this point. The throw answers at once, and the timer's call
         // ten seconds later finds the line answered and does nothing.
         if (!started) throw ConsoleError{started.error()};
       }},
      {{"web", "post-subframe"}, {Arg::word("CHANNEL"), Arg::json("JSON")}, "the same from a subframe",
       [&device](const Args& a, ConsoleAnswer&) { device.postScriptMessage(*mainWebView(), a.text(0), a.json(1), false); }},
      {{"web", "terminate"}, {}, "the main web view's content process dies",
       [around](const Args&, ConsoleAnswer&) { around->engine().terminateWebContent(*mainWebView()); }},
      {{"web", "evaluated"}, {}, "scripts evaluated in the main page, oldest first",
       [around](const Args&, ConsoleAnswer& answer) {
         // A developer's tool run by hand: the only place evaluated scripts are printed.
         for (const auto& script : around->engine().evaluatedScripts(*mainWebView())) answer.out << script << "\n";
       }},
      {{"web", "opened"}, {}, "URLs handed to the desktop to open outside the app, oldest first",
       [](const Args&, ConsoleAnswer& answer) {
         for (const auto& url : UIApplication::sharedApplication().openedURLs()) answer.out << url << "\n";
       }},
      {{"web", "scripts"}, {}, "the main web view's user scripts, in order",
       [](const Args&, ConsoleAnswer& answer) {
         for (const auto& script : mainWebView()->configuration()->userContentController()->userScripts())
           answer.out << script.source << "\n";
       }},
      {{"cookie", "add"}, {Arg::word("NAME"), Arg::word("VALUE"), Arg::word("DOMAIN")}, "stores a cookie for the web views",
       [&device](const Args& a, ConsoleAnswer& answer) {
         // Answered once the store holds it: the engine's store writes on
         // its own process, and a quit right after must not lose the cookie.
         auto later = answer.later();
         device.addCookie({a.text(0), a.text(1), a.text(2)}, [later] { later("", {}); });
       }},
      {{"ui", "dump"}, {}, "every window and its view tree", [](const Args&, ConsoleAnswer& answer) { dumpWindows(answer.out); }},
      {{"ui", "tap"}, {Arg::text("TITLE")}, "taps the key window's button showing TITLE",
       [around](const Args& a, ConsoleAnswer&) {
         const auto& title = a.text(0);
         auto key = UIApplication::sharedApplication().keyWindow();
         auto root = key ? key->rootViewController() : nullptr;
         // A missing key window, root controller or loaded view ends in the same null as a title
         // not found, so one error covers them all.
         auto button = root && root->isViewLoaded() ? buttonTitled(root->view(), title) : nullptr;
         if (!button) throw ConsoleError{"no button titled " + title + " in the key window"};
         // On the desktop the click goes through GTK, as a user's would.
         auto* desktop = around->desktop();
         // Without a desktop module, or when it does not take the click, the action is sent to the
         // button directly, so the command also works without windows.
         if (!desktop || !desktop->desktopClick(*button)) button->sendActionsForControlEvents(UIControlEventTouchUpInside);
       }},
      {{"ui", "screenshot"}, {Arg::word("PATH")}, "a PNG of the desktop window, once what it shows has loaded",
       [around](const Args& a, ConsoleAnswer& answer) {
         auto* desktop = around->desktop();
         // Tested before later() is taken: with no window running there is nothing that would call
         // back.
         if (!desktop || !desktop->desktopRunning()) throw ConsoleError{"no desktop windows to take"};
         auto later = answer.later();
         desktop->desktopScreenshot(a.text(0), [later](Result<void> written) { later("", std::move(written)); });
       }},
      {{"defaults", "get"}, {Arg::word("KEY")}, "the stored value as compact JSON, or nil",
       [](const Args& a, ConsoleAnswer& answer) {
         auto value = UserDefaults::standardUserDefaults().objectForKey(a.text(0));
         // A missing key prints nil, while a stored value that cannot be written as JSON falls
         // back to its description, so the two stay distinguishable.
         if (!value) answer.out << "nil\n";
         else answer.out << JSONSerialization::dataWithJSONObject(*value).value_or(value->description()) << "\n";
       }},
      {{"quit"}, {}, "ends the host, as the end of input does",
       [around](const Args&, ConsoleAnswer&) { around->host.quit(); }},
  };
}
}  // namespace

// The host moves into one constant object shared by the rows that need it, so copying a row or its
// function does not copy the host.
DeviceConsole::DeviceConsole(DeviceConsoleHost host)
    : commands_(deviceCommands(std::make_shared<const Surroundings>(Surroundings{std::move(host)}))) {
  // Added here and not in deviceCommands because it needs the finished table. It reads commands_
  // when run, and so lists itself last. It holds `this`, which a copied console would leave
  // pointing at the original.
  commands_.push_back({{"help"}, {}, "this list", [this](const Args&, ConsoleAnswer& answer) {
                         for (const auto& line : consoleHelpLines(commands_)) answer.out << line << "\n";
                       }});
}

void DeviceConsole::run(const std::string& text, std::function<void(const std::string& answer)> answered) {
  TAVRO_ASSERT_MAIN_THREAD();
  // Shared because finish is copied into callbacks: a plain bool would give each copy its own
  // flag, and a late timeout could answer a second time.
  auto once = std::make_shared<bool>(false);
  ConsoleAnswer::Later finish = [answered = std::move(answered), once](const std::string& output, Result<void> outcome) {
    if (*once) return;
    *once = true;
    // Output has to end its own last line, since the closing word is appended directly: "2\n" with
    // success gives "2\nok\n", and no output with a failure gives just the error line.
    answered(output + (outcome ? "ok" : "error: " + outcome.error()) + "\n");
  };
  // Both `out` and `answer` end with this call. A command that answers later may keep the function
  // from later(), but not a reference to either of them or to its arguments.
  std::ostringstream out;
  ConsoleAnswer answer(out, finish);
  try {
    ConsoleLine line(text);
    if (!line.words().empty()) {
      auto match = ConsoleMatch::find(commands_, line);
      match.command->run(match.arguments, answer);
    }
    // What a deferred command wrote to answer.out is not passed on here; its output has to go
    // through later().
    if (answer.deferred()) return;
    // Let what the command posted to the main queue happen before answering.
    RunLoop::main().drain();
    finish(out.str(), {});
  } catch (const ConsoleError& e) {
    // What the command printed before it threw still comes first, followed by the error line.
    finish(out.str(), Failure{e.message});
  }
}

void startDeviceConsole(std::istream& in, std::ostream& out, DeviceConsoleHost host) {
  // Copied before host is moved into the console, because the reader thread needs it once input
  // ends.
  auto quit = host.quit;
  auto console = std::make_shared<DeviceConsole>(std::move(host));
  // The thread is detached and holds both streams by reference, so they must outlive it. The
  // console is shared with it and with the queued work, which keeps the console alive after this
  // function returns.
  std::thread([&in, &out, console, quit] {
    std::string line;
    while (std::getline(in, line)) {
      // Input with CRLF line ends leaves a carriage return, which is not a blank to ConsoleLine
      // and would become part of the last word.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A promise can't be copied, but the callbacks holding it are stored in std::function, which
      // needs copyable captures; hence the shared pointer.
      auto done = std::make_shared<std::promise<void>>();
      // Commands run on the main thread, one at a time, in the order typed.
      DispatchQueue::main().async([&out, console, line, done] {
        console->run(line, [&out, done](const std::string& answer) {
          // Written and flushed before the promise is set, so an answer is complete before the
          // next line is read. A second set_value would throw, which is why run must answer no
          // more than once.
          out << answer << std::flush;
          done->set_value();
        });
      });
      // Also waits for commands that answer later, so a slow `web eval` holds back the lines after
      // it until its result or its timeout.
      done->get_future().wait();
    }
    // Posted, not called, so that quit runs on the main thread like the commands. Input that ends
    // after a `quit` command calls it again.
    DispatchQueue::main().async(quit);
  }).detach();
}

}  // namespace platform
