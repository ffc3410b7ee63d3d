// The desktop backend in process, on a display of its own: a window scene's
// UIWindows as stacked layers of one desktop window, views at their frames
// through a resize, buttons, desktop events as platform events, and the
// page told when its window is out of sight.
#include "WebKitGTK/GtkDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DesktopServices/GLibPointers.h"
#include "Device/Device.h"
#include "Foundation/AppManifest.h"
#include "Foundation/NotificationCenter.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WKWebView.h"
#include "WebKitGTK/WindowSize.h"
#include "tests/support/Display.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::pumpUntil;
using tavro::testing::TestHome;
using ::testing::ElementsAre;

// Runs the GTK backend on a real display and checks both directions: changes to platform objects
// must show in the GTK widgets, and desktop events must come back as platform calls. A Desk starts
// the desktop with one scene, builds windows in it and reads the result out of the widget tree,
// while Target and Lifecycle record the calls that arrive. Widgets may need turns of the loop to
// catch up, so the tests poll with pumpUntil instead of looking once. TAVRO_ON_A_DISPLAY comes
// before the Desk in each test, because starting the desktop needs an open display.
class Target : public NSObject {
 public:
  std::vector<std::string> performed;
  bool respondsToSelector(std::string_view selector) const override { return selector == "tapped"; }
  void performSelector(std::string_view selector) override { performed.emplace_back(selector); }
};

// Keeps the transitions in the order they arrive, so that a test can compare a whole sequence and
// clear the list between steps.
class Lifecycle : public UIApplicationDelegate {
 public:
  std::vector<std::string> events;
  void applicationWillResignActive(UIApplication&) override { events.push_back("resign"); }
  void applicationDidEnterBackground(UIApplication&) override { events.push_back("background"); }
  void applicationWillEnterForeground(UIApplication&) override { events.push_back("foreground"); }
  void applicationDidBecomeActive(UIApplication&) override { events.push_back("active"); }
};

// Made once the display is open: the desktop running, one window scene.
struct Desk {
  Desk() {
    // The members below are ready before this body runs, so home can be used here. The callback
    // only counts requests to terminate, which lets a test close the window and carry on. It holds
    // this, so a Desk has to stay where it was made.
    startDesktop({home.home, home.home + "/public", [this] { ++terminations; }});
    UIApplication::sharedApplication().addConnectedScene(scene);
  }

  // A window whose root view holds one button titled `title` (shown once, so
  // that its root view is installed).
  std::shared_ptr<UIWindow> window(const std::string& title, UIWindowLevel level, bool visible) {
    auto w = UIWindow::initWithWindowScene(scene);
    auto root = std::make_shared<UIViewController>();
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setTitle(title, UIControlStateNormal);
    button->setFrame(CGRectMake(16, 56, 88, 40));
    root->view()->addSubview(button);
    w->setRootViewController(root);
    w->setWindowLevel(level);
    w->makeKeyAndVisible();
    if (!visible) w->setHidden(true);
    // The caller's pointer keeps the window alive: the layer test drops its overlay and expects
    // the layer to go with it.
    return w;
  }

  // Finds the window by the title it has before any page loads. Once a page or a manifest has
  // given it another title this returns null, so tests that change the title fetch the pointer
  // first or search for themselves.
  GtkWidget* desktopWindow() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i; i = i->next)
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(i->data)), "Tavro") == 0) found = GTK_WIDGET(i->data);
    // GTK hands over the list but not the widgets in it, so only the list is freed. The same holds
    // for the lists of children below.
    g_list_free(all);
    return found;
  }

  // Each layer from the bottom up: the titles of its buttons, and whether it shows.
  std::vector<std::string> layers() {
    std::vector<std::string> out;
    GtkWidget* top = desktopWindow();
    // No window yet reads as no layers, so this can be polled from the start.
    if (!top) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(top))));
    // The check on children keeps an empty container from being read through a null pointer.
    for (GList* i = children ? children->next : nullptr; i; i = i->next) {  // the first is the base
      std::string titles;
      // Each window made by window() holds one button, so its title names the layer: a hidden
      // layer with the button alert reads as "alert (hidden)". The visible flag is the layer's
      // own, whatever its parents show.
      for (GtkWidget* b : buttons(GTK_WIDGET(i->data))) titles += gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(b))));
      out.push_back(titles + (gtk_widget_get_visible(GTK_WIDGET(i->data)) ? "" : " (hidden)"));
    }
    g_list_free(children);
    return out;
  }

  // Looks at direct children only. The widgets returned still belong to the layer.
  static std::vector<GtkWidget*> buttons(GtkWidget* layer) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    for (GList* i = children; i; i = i->next)
      if (GTK_IS_BUTTON(i->data)) out.push_back(GTK_WIDGET(i->data));
    g_list_free(children);
    return out;
  }

  GtkAllocation allocationOf(const std::string& title) {
    // No real frame has a width of -1, so a missing window or title never matches and a poll
    // simply goes on.
    GtkAllocation a{-1, -1, -1, -1};
    GtkWidget* top = desktopWindow();
    if (!top) return a;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(top))));
    // Children that are not a GtkLayout are passed over. If two buttons share the title, the one
    // in the later layer wins.
    for (GList* i = children; i; i = i->next)
      if (GTK_IS_LAYOUT(i->data))
        for (GtkWidget* b : buttons(GTK_WIDGET(i->data)))
          if (title == gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(b))))) gtk_widget_get_allocation(b, &a);
    g_list_free(children);
    return a;
  }

  // Declared first, so it is set up before the scene and torn down after it.
  TestHome home{"", /*virtualClock=*/false};
  std::shared_ptr<UIWindowScene> scene = std::make_shared<UIWindowScene>();
  int terminations = 0;
};

bool at(const GtkAllocation& a, int x, int y, int width, int height) {
  return a.x == x && a.y == y && a.width == width && a.height == height;
}

TEST(GtkDesktop, TheScenesWindowsAreLayersStackedByLevelAndHiddenOnesDoNotShow) {
  TAVRO_ON_A_DISPLAY();
  Desk d;
  // Made in another order than the one expected. The level decides, and on equal levels the window
  // made earlier lies lower: main comes below second, and overlay ends on top although it was made
  // first.
  auto overlay = d.window("overlay", UIWindowLevelAlert + 1, true);
  auto main = d.window("main", UIWindowLevelNormal, true);
  auto hidden = d.window("alert", UIWindowLevelAlert, false);
  auto second = d.window("second", UIWindowLevelNormal, true);
  std::vector<std::string> expected{"main", "second", "alert (hidden)", "overlay"};
  ASSERT_TRUE(pumpUntil([&] { return d.layers() == expected; })) << ::testing::PrintToString(d.layers());

  // Hiding and showing must leave the stacking alone; only the marks change places.
  hidden->setHidden(false);
  overlay->setHidden(true);
  expected = {"main", "second", "alert", "overlay (hidden)"};
  ASSERT_TRUE(pumpUntil([&] { return d.layers() == expected; })) << ::testing::PrintToString(d.layers());

  overlay.reset();
  // A new level moves a window that is already in the stack: second passes alert, which stays at
  // UIWindowLevelAlert.
  second->setWindowLevel(UIWindowLevelAlert + 5);
  expected = {"main", "alert", "second"};
  EXPECT_TRUE(pumpUntil([&] { return d.layers() == expected; })) << ::testing::PrintToString(d.layers());
}

TEST(GtkDesktop, ViewsSitAtTheirFramesAndFollowTheDesktopWindowsSize) {
  TAVRO_ON_A_DISPLAY();
  Desk d;
  auto w = d.window("fixed", UIWindowLevelNormal, true);
  // The desktop window opens at its first size, then takes the size the
  // views were laid out for.
  ASSERT_TRUE(pumpUntil([&] {
    return w->frame() == CGRectMake(0, 0, kFirstWindowSize.width, kFirstWindowSize.height);
  })) << w->frame().width;
  // The pinned button's frame is meant for a root view of this size, so the window has to reach it
  // before the button is added.
  gtk_window_resize(GTK_WINDOW(d.desktopWindow()), int(UIScreenBounds.width), int(UIScreenBounds.height));
  ASSERT_TRUE(pumpUntil([&] { return w->frame() == UIScreenBounds; })) << w->frame().width;
  auto root = w->rootViewController()->view();
  auto pinned = UIButton::buttonWithType(UIButtonType::System);
  pinned->setTitle("right", UIControlStateNormal);
  pinned->setFrame(CGRectMake(300, 10, 80, 30));
  // Only the left margin gives, so the width and the gap on the right stay fixed. At a window
  // width of 500 the button moves from x 300 to 410, which leaves 500 - 410 - 80 = 10 on its
  // right.
  pinned->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
  root->addSubview(pinned);
  ASSERT_TRUE(pumpUntil([&] { return at(d.allocationOf("fixed"), 16, 56, 88, 40); }));
  ASSERT_TRUE(pumpUntil([&] { return at(d.allocationOf("right"), 300, 10, 80, 30); }));

  gtk_window_resize(GTK_WINDOW(d.desktopWindow()), 500, 900);
  ASSERT_TRUE(pumpUntil([&] { return w->frame() == CGRectMake(0, 0, 500, 900); })) << w->frame().width;
  EXPECT_EQ(root->frame(), CGRectMake(0, 0, 500, 900));
  // The platform frames have moved by the time the window's frame has, so they are checked at
  // once. The GTK allocation may follow later and is waited for.
  EXPECT_EQ(pinned->frame(), CGRectMake(410, 10, 80, 30));
  EXPECT_TRUE(pumpUntil([&] { return at(d.allocationOf("right"), 410, 10, 80, 30); }));
  // The button that was given no mask stays where it was.
  EXPECT_TRUE(at(d.allocationOf("fixed"), 16, 56, 88, 40));
}

// The window takes its page's <title> as its own, is resizable, and a size
// it comes to rest at is kept for the next run.
TEST(GtkDesktop, TheWindowIsTitledByItsPageAndKeepsTheSizeItWasGiven) {
  TAVRO_ON_A_DISPLAY();
  Desk d;
  tavro::testing::writeFile(d.home.home + "/public/index.html",
                            "<!DOCTYPE html><title>Now playing</title><body>page</body>");
  auto w = d.window("base", UIWindowLevelNormal, true);
  GtkWidget* top = nullptr;
  // The pointer is kept from here on, because the page's title is about to replace the one
  // desktopWindow() looks for.
  ASSERT_TRUE(pumpUntil([&] { return (top = d.desktopWindow()) != nullptr; }));
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(top)));
  auto web = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  w->rootViewController()->view()->addSubview(web);
  web->loadRequest({"tavro-app://localhost/index.html"});
  EXPECT_TRUE(pumpUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(top)), "Now playing") == 0; }))
      << gtk_window_get_title(GTK_WINDOW(top));

  // A fallback unlike the size set below, so a missing or unreadable file cannot pass for a saved
  // one.
  const WindowSize none{1, 1, false};
  gtk_window_resize(GTK_WINDOW(top), 640, 700);
  EXPECT_TRUE(pumpUntil([&] { return loadWindowSize(windowSizeFile(), none) == WindowSize{640, 700, false}; }))
      << loadWindowSize(windowSizeFile(), none).width;
}

// An app of its own: its name titles the window until the page has a
// title, and its manifest's icon is the window's.
TEST(GtkDesktop, TheAppsNameAndIconAreTheWindowsOwn) {
  TAVRO_ON_A_DISPLAY();
  const std::string icon = tavro::testing::makeTemporaryDirectory("tavro-icon") + "/icon.png";
  GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
  gdk_pixbuf_fill(image.get(), 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(image.get(), icon.c_str(), "png", nullptr, nullptr));
  AppManifest manifest;
  manifest.id = "org.example.Own";
  manifest.name = "Own Radio";
  manifest.icon = icon;
  // Has to come before the Desk, whose constructor starts the desktop under this name and icon.
  // The icon file is already written by then.
  configureAppManifest(manifest);
  Desk d;
  auto w = d.window("base", UIWindowLevelNormal, true);
  GtkWidget* top = nullptr;
  // desktopWindow() would not find this window, since it has the manifest's name from the start.
  ASSERT_TRUE(pumpUntil([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i; i = i->next)
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(i->data)), "Own Radio") == 0) top = GTK_WIDGET(i->data);
    g_list_free(all);
    return top != nullptr;
  }));
  // GTK keeps the pictures and gives away only the list, so freeing the list is all that is owed.
  GLibPtr<GList> icons(gtk_window_get_default_icon_list());
  ASSERT_EQ(g_list_length(icons.get()), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons.get()->data)), 32);
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(top)), nullptr);  // the default icon, not one of its own
}

TEST(GtkDesktop, AButtonShowsItsTitleInItsColourAndATapReachesItsTarget) {
  TAVRO_ON_A_DISPLAY();
  Desk d;
  auto w = d.window("关闭", UIWindowLevelNormal, true);
  auto button = std::dynamic_pointer_cast<UIButton>(w->rootViewController()->view()->subviews()[0]);
  auto target = std::make_shared<Target>();
  button->addTarget(target, "tapped", UIControlEventTouchUpInside);
  button->setTitleColor(UIColor{1, 0, 0, 1}, UIControlStateNormal);
  // The button's widget has to exist and be laid out before it can be looked up in the tree below.
  ASSERT_TRUE(pumpUntil([&] { return d.allocationOf("关闭").width == 88; }));

  GtkWidget* widget = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(d.desktopWindow()))));
  for (GList* i = children; i; i = i->next)
    if (GTK_IS_LAYOUT(i->data))
      for (GtkWidget* b : Desk::buttons(GTK_WIDGET(i->data))) widget = b;
  g_list_free(children);
  ASSERT_NE(widget, nullptr);
  GtkLabel* label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget)));
  // gtk_label_get_label returns the text with its markup, where the colour {1, 0, 0, 1} appears as
  // #ff0000. gtk_label_get_text below returns it without markup, so the title must come out
  // unchanged.
  ASSERT_TRUE(pumpUntil([&] { return std::string(gtk_label_get_label(label)).find("#ff0000") != std::string::npos; }));
  EXPECT_EQ(std::string(gtk_label_get_text(label)), "关闭");

  // One tap goes in through the GTK widget and one through desktopClick on the platform button.
  // Each must reach the target exactly once.
  gtk_button_clicked(GTK_BUTTON(widget));
  EXPECT_THAT(target->performed, ElementsAre("tapped"));
  EXPECT_TRUE(desktopClick(*button));
  EXPECT_THAT(target->performed, ElementsAre("tapped", "tapped"));
}

// Hands the widget a focus event built here, so the result does not depend on what a window
// manager does with focus.
void focus(GtkWidget* window, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops the event's reference to its window, so the event needs one of its own.
  // Without it the widget's reference would be given back instead.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->focus_change.in = in;
  gtk_widget_send_focus_change(window, event);
  gdk_event_free(event);
}

void windowState(GtkWidget* window, bool iconified) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  // The mask names the bit that changed and the new state gives its value. Restoring therefore
  // keeps the bit in the mask while the state is zero.
  event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
  event->window_state.new_window_state = iconified ? GDK_WINDOW_STATE_ICONIFIED : GdkWindowState(0);
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

// A music player mostly plays out of sight: when its window is unmapped (as
// a desktop does to a minimised window) the page is told it is hidden, so
// that the engine throttles its timers and drawing, and visible again once
// it is back.
TEST(GtkDesktop, ThePageIsHiddenWhileTheWindowIsUnmapped) {
  TAVRO_ON_A_DISPLAY();
  // The conditions for skipping are checked before the Desk is made, so a skipped run never starts
  // the desktop.
  GLibPtr<gchar> xdotool(g_find_program_in_path("xdotool"));
  if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not an X display";
  Desk d;
  tavro::testing::writeFile(d.home.home + "/public/index.html", "<!DOCTYPE html><title>Shown</title><body>page</body>");
  auto w = d.window("base", UIWindowLevelNormal, true);
  GtkWidget* top = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (top = d.desktopWindow()) != nullptr; }));
  auto web = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  w->rootViewController()->view()->addSubview(web);
  web->loadRequest({"tavro-app://localhost/index.html"});
  // Waits for both the mapping and the page's title, so that the first question goes to the loaded
  // page and not to a blank one.
  ASSERT_TRUE(pumpUntil([&] {
    return gtk_widget_get_mapped(top) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(top)), "Shown") == 0;
  }));
  // Turns the asynchronous answer into a plain value by running the loop until the callback has
  // come.
  auto visibility = [&] {
    std::optional<std::string> answer;
    bool done = false;
    web->evaluateJavaScript("document.visibilityState", [&](std::optional<Value> value, std::optional<NSError>) {
      if (value && value->isString()) answer = value->string();
      done = true;
    });
    pumpUntil([&] { return done; });
    return answer.value_or("(no answer)");
  };
  // Asks again until the wanted state appears. On a timeout it returns the last state seen, so the
  // failed comparison prints what the page really said.
  auto becomes = [&](const std::string& wanted) {
    std::string last;
    return pumpUntil([&] { return (last = visibility()) == wanted; }) ? wanted : last;
  };
  // From another client, as a window manager does: the toolkit hears of it
  // only from the X server.
  auto x = [&](const char* command) {
    const std::string window = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(top)));
    const char* argv[] = {"xdotool", command, window.c_str(), nullptr};
    gint status = -1;
    // True only if the program could be started and also ended with status zero.
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                        nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
  };
  EXPECT_EQ(becomes("visible"), "visible");
  // Asserted, because without the unmapping the wait for hidden would say nothing about the page.
  ASSERT_TRUE(x("windowunmap"));
  EXPECT_EQ(becomes("hidden"), "hidden");
  ASSERT_TRUE(x("windowmap"));
  EXPECT_EQ(becomes("visible"), "visible");
}

TEST(GtkDesktop, FocusMinimisingClosingAndLowMemoryBecomePlatformEvents) {
  TAVRO_ON_A_DISPLAY();
  Desk d;
  auto lifecycle = std::make_shared<Lifecycle>();
  auto& app = UIApplication::sharedApplication();
  app.setDelegate(lifecycle);
  // The Desk does not go through a launch, so the state is set by hand. Losing focus can only
  // resign an application that is active.
  app.setApplicationState(UIApplicationState::Active);
  int warnings = 0;
  NotificationCenter::defaultCenter().addObserver(UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                                                  [&](const Notification&) { ++warnings; });
  auto w = d.window("main", UIWindowLevelNormal, true);
  // The events built below need the widget's GdkWindow, which exists only once the widget is
  // realized.
  ASSERT_TRUE(pumpUntil([&] { return d.desktopWindow() && gtk_widget_get_realized(d.desktopWindow()); }));
  GtkWidget* window = d.desktopWindow();

  // A focus never had is not lost.
  focus(window, false);
  EXPECT_TRUE(lifecycle->events.empty());
  // The first focus finds the application active already and reports nothing. The loss then gives
  // resign and the return gives active, so four focus events leave two entries.
  focus(window, true);
  focus(window, false);
  focus(window, true);
  EXPECT_THAT(lifecycle->events, ElementsAre("resign", "active"));

  lifecycle->events.clear();
  // Minimising while active passes through resign before background, and restoring takes the same
  // steps back in reverse.
  windowState(window, true);
  EXPECT_THAT(lifecycle->events, ElementsAre("resign", "background"));
  EXPECT_EQ(app.applicationState(), UIApplicationState::Background);
  windowState(window, false);
  EXPECT_THAT(lifecycle->events, ElementsAre("resign", "background", "foreground", "active"));

  // The default monitor is one shared object, so a signal emitted on it here reaches the handler
  // the desktop connected. The call returns a reference, which is given back below.
  GMemoryMonitor* monitor = g_memory_monitor_dup_default();
  ASSERT_NE(monitor, nullptr);
  g_signal_emit_by_name(monitor, "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
  EXPECT_EQ(warnings, 1);
  g_object_unref(monitor);

  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_widget_event(window, close);
  gdk_event_free(close);
  // Closing asks once for termination through the Desk's callback and leaves the window in place;
  // what happens next is up to that callback.
  EXPECT_EQ(d.terminations, 1);
  EXPECT_TRUE(gtk_widget_get_visible(window));
}

}  // namespace
}  // namespace platform
