#include "ProcessEntry/DeviceConsole.h"

#include <charconv>
#include <future>
#include <istream>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "ProcessEntry/ConsoleLine.h"
#include "Device/DesktopModule.h"
#include "Device/SimulatedDevice.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WebDeviceControl.h"

namespace platform {
namespace {

struct CommandError {
  std::string message;
};

bool onOff(const std::vector<std::string>& w, std::size_t index) {
  if (w.size() != index + 1 || (w[index] != "on" && w[index] != "off")) throw CommandError{"expected on or off"};
  return w[index] == "on";
}

std::int64_t integer(const std::string& text, std::int64_t low, std::int64_t high) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
    throw CommandError{"not a number in range: " + text};
  return n;
}

std::string number(double d) { return shortestDecimal(d); }

std::string frameText(const CGRect& f) {
  return number(f.x) + "," + number(f.y) + "," + number(f.width) + "," + number(f.height);
}

void dumpView(std::ostream& out, const std::shared_ptr<UIView>& view, int depth) {
  out << std::string(2 * depth, ' ') << view->className() << " frame=" << frameText(view->frame());
  if (auto web = std::dynamic_pointer_cast<WKWebView>(view))
    out << " url=" << web->URL().value_or("nil") << " gestures=" << (web->allowsBackForwardNavigationGestures() ? "on" : "off");
  if (auto button = std::dynamic_pointer_cast<UIButton>(view))
    out << " title=" << button->titleForState(UIControlStateNormal).value_or("nil");
  out << "\n";
  for (const auto& sub : view->subviews()) dumpView(out, sub, depth + 1);
}

std::shared_ptr<WKWebView> mainWebView() {
  auto web = SimulatedDevice::shared().mainWebView();
  if (!web) throw CommandError{"no main web view"};
  return web;
}

WebDeviceControl& engine() {
  auto* control = WebDeviceControl::active();
  if (!control) throw CommandError{"the web engine does not take page events"};
  return *control;
}

std::shared_ptr<UIButton> buttonTitled(const std::shared_ptr<UIView>& view, const std::string& title) {
  if (!view) return nullptr;
  if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->titleForState(UIControlStateNormal) == title)
    return button;
  for (const auto& sub : view->subviews())
    if (auto found = buttonTitled(sub, title)) return found;
  return nullptr;
}

// A command that answers later (when the engine has): `finish` prints its
// output and the closing line, once.
struct Reply {
  std::function<void(const std::string& output, std::optional<std::string> error)> finish;
  bool deferred = false;
};

const std::string kAudioFailure = "The operation couldn’t be completed. (simulated audio-session failure)";

void run(const std::string& line, std::ostream& out, const std::function<void()>& quit, Reply& reply) {
  auto& device = SimulatedDevice::shared();
  auto w = consoleWords(line);
  if (w.empty()) return;
  const auto& c = w[0];
  auto need = [&](std::size_t n) {
    if (w.size() != n) throw CommandError{"wrong number of arguments"};
  };
  if (c == "quit") {
    need(1);
    quit();
  } else if (c == "lifecycle") {
    need(2);
    if (w[1] == "background") device.enterBackground();
    else if (w[1] == "foreground") device.enterForeground();
    else if (w[1] == "resign") device.resignActive();
    else if (w[1] == "active") device.becomeActive();
    else throw CommandError{"unknown lifecycle event " + w[1]};
  } else if (c == "audio" && w.size() >= 2) {
    if (w[1] == "interruption") {
      need(3);
      if (w[2] != "began" && w[2] != "ended") throw CommandError{"expected began or ended"};
      device.audioInterruption(w[2] == "began" ? 1 : 0);
    } else if (w[1] == "route-change") {
      need(3);
      device.audioRouteChange(static_cast<std::uint64_t>(integer(w[2], 0, INT64_MAX)));
    } else if (w[1] == "media-reset") {
      need(2);
      device.audioMediaServicesReset();
    } else if (w[1] == "fail") {
      device.setAudioFailure(onOff(w, 2) ? std::optional<std::string>(kAudioFailure) : std::nullopt);
    } else {
      throw CommandError{"unknown audio command " + w[1]};
    }
  } else if (c == "memory" && w.size() >= 2) {
    if (w[1] == "warning") {
      need(2);
      device.memoryWarning();
    } else if (w[1] == "fail") {
      device.setFootprintQueryFails(onOff(w, 2));
    } else {
      throw CommandError{"unknown memory command " + w[1]};
    }
  } else if (c == "task" && w.size() >= 2) {
    if (w[1] == "refuse") device.setBackgroundTasksRefused(onOff(w, 2));
    else if (w[1] == "expire" && w.size() == 2) device.expireBackgroundTask();
    else throw CommandError{"unknown task command"};
  } else if (c == "web" && w.size() >= 2) {
    if (w[1] == "navigate") {
      if (w.size() < 3 || w.size() > 5) throw CommandError{"usage: web navigate URL [TYPE] [newwindow]"};
      std::int64_t type = 0;
      bool newWindow = false;
      for (std::size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "newwindow") newWindow = true;
        else type = integer(w[i], -1, 4);
      }
      if (auto refused = engine().pageNavigation(*mainWebView(), w[2], static_cast<WKNavigationType>(type), newWindow))
        throw CommandError{*refused};
    } else if (w[1] == "post" || w[1] == "post-subframe") {
      if (w.size() < 4) throw CommandError{"usage: web post CHANNEL JSON"};
      auto value = JSONSerialization::JSONObjectWithData(consoleTextAfter(line, 3));
      if (!value) throw CommandError{"not JSON"};
      device.postScriptMessage(*mainWebView(), w[2], *value, w[1] == "post");
    } else if (w[1] == "terminate" && w.size() == 2) {
      engine().terminateWebContent(*mainWebView());
    } else if (w[1] == "evaluated" && w.size() == 2) {
      // A developer's tool run by hand: the only place evaluated scripts are printed.
      for (const auto& script : engine().evaluatedScripts(*mainWebView())) out << script << "\n";
    } else if (w[1] == "eval" && w.size() >= 3) {
      // The developer's own script, run in the main page; its result as JSON.
      auto finish = reply.finish;
      auto refused = engine().evaluateForDeveloper(*mainWebView(), consoleTextAfter(line, 2),
                                                   [finish](std::optional<std::string> json, std::optional<std::string> error) {
                                                     finish(json ? *json + "\n" : "", error);
                                                   });
      if (refused) throw CommandError{*refused};
      reply.deferred = true;
    } else if (w[1] == "scripts" && w.size() == 2) {
      for (const auto& script : mainWebView()->configuration()->userContentController()->userScripts())
        out << script.source << "\n";
    } else {
      throw CommandError{"unknown web command " + w[1]};
    }
  } else if (c == "cookie") {
    if (w.size() != 5 || w[1] != "add") throw CommandError{"usage: cookie add NAME VALUE DOMAIN"};
    device.addCookie({w[2], w[3], w[4]});
  } else if (c == "ui" && w.size() >= 3 && w[1] == "tap") {
    // The button showing this title in the key window, tapped as a user would.
    auto title = consoleTextAfter(line, 2);
    auto key = UIApplication::sharedApplication().keyWindow();
    auto root = key ? key->rootViewController() : nullptr;
    auto button = root && root->isViewLoaded() ? buttonTitled(root->view(), title) : nullptr;
    if (!button) throw CommandError{"no button titled " + title + " in the key window"};
    auto* desktop = loadedDesktopModule();
    if (!desktop || !desktop->desktopClick(*button)) button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  } else if (c == "ui" && w.size() == 3 && w[1] == "screenshot") {
    auto* desktop = loadedDesktopModule();
    if (!desktop || !desktop->desktopRunning()) throw CommandError{"no desktop windows to take"};
    auto finish = reply.finish;
    desktop->desktopScreenshot(w[2], [finish](std::optional<std::string> error) { finish("", error); });
    reply.deferred = true;
  } else if (c == "ui") {
    if (w.size() != 2 || w[1] != "dump") throw CommandError{"usage: ui dump | ui tap TITLE | ui screenshot PATH"};
    for (const auto& window : UIApplication::sharedApplication().windows()) {
      auto root = window->rootViewController();
      out << "window level=" << number(window->windowLevel()) << " hidden=" << (window->isHidden() ? "true" : "false")
          << " key=" << (window->isKeyWindow() ? "true" : "false") << " root=" << (root ? root->className() : "nil")
          << "\n";
      if (root && root->isViewLoaded()) dumpView(out, root->view(), 1);
    }
  } else if (c == "defaults") {
    if (w.size() != 3 || w[1] != "get") throw CommandError{"usage: defaults get KEY"};
    auto value = UserDefaults::standardUserDefaults().objectForKey(w[2]);
    if (!value) out << "nil\n";
    else out << JSONSerialization::dataWithJSONObject(*value).value_or(value->description()) << "\n";
  } else {
    throw CommandError{"unknown command: " + line};
  }
}

}  // namespace

void startDeviceConsole(std::istream& in, std::ostream& out, std::function<void()> quit) {
  std::thread([&in, &out, quit = std::move(quit)] {
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto done = std::make_shared<std::promise<void>>();
      // Commands run on the main thread, one at a time, in the order typed.
      DispatchQueue::main().async([&, done] {
        Reply reply;
        auto answered = std::make_shared<bool>(false);
        reply.finish = [&out, done, answered](const std::string& output, std::optional<std::string> error) {
          if (*answered) return;
          *answered = true;
          out << output;
          if (error) out << "error: " << *error << std::endl;
          else out << "ok" << std::endl;
          done->set_value();
        };
        try {
          run(line, out, quit, reply);
          if (reply.deferred) return;
          // Let what the command posted to the main queue happen before answering.
          RunLoop::main().drain();
          reply.finish("", std::nullopt);
        } catch (const CommandError& e) {
          reply.finish("", e.message);
        }
      });
      done->get_future().wait();
    }
    DispatchQueue::main().async(quit);
  }).detach();
}

}  // namespace platform
