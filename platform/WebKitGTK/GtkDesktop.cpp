/*
 * Shows the UIKit tree of scenes, windows and views as GTK windows and widgets, and keeps the two
 * in line. Reported tree changes lead, in a later turn of the main run loop, to a reconcile that
 * compares the tree with the widgets already placed and alters what differs. Events travel the
 * other way: GTK signals for size, focus, minimising, clicks and closing become window frames,
 * Device state changes, button actions and the terminate callback. openDisplay must succeed before
 * startDesktop, which sets gDesktop; the later functions do nothing or report failure while there
 * is no desktop, window or engine.
 */
#include "WebKitGTK/GtkDesktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "DesktopServices/GLibPointers.h"
#include "Device/Device.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"
#include "UIKit/UIApplication.h"
#include "WebKit/WKWebView.h"
#include "WebKitGTK/AccessibilityBus.h"
#include "WebKitGTK/AppIdentity.h"
#include "WebKitGTK/DesktopColorScheme.h"
#include "WebKitGTK/DesktopURLOpener.h"
#include "WebKitGTK/GLibRunLoop.h"
#include "WebKitGTK/GtkWebEngine.h"
#include "WebKitGTK/MediaControls.h"
#include "WebKitGTK/PageConsole.h"
#include "WebKitGTK/SingleInstance.h"
#include "WebKitGTK/SoftwareRendering.h"
#include "WebKitGTK/WindowSize.h"

namespace platform {
namespace {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Rounds to whole pixels, halves away from zero: x 10.5 becomes 11. Negative sizes become 0, so a
// result never has the -1 width that marks a widget as not yet positioned.
Rect pixels(double x, double y, double width, double height) {
  return {int(std::lround(x)), int(std::lround(y)), std::max(0, int(std::lround(width))),
          std::max(0, int(std::lround(height)))};
}

// A widget the desktop placed for one view; the desktop holds a reference.
struct Placed {
  // Weak, so that being on show does not keep a view alive; an expired one matches no wanted view,
  // and the next placeViews of its layer releases the widget.
  std::weak_ptr<UIView> view;
  GObjectPtr<GtkWidget> widget;
  // A width of -1 cannot come out of pixels(), so the first comparison in placeViews always
  // differs and the widget gets moved and sized.
  Rect rect{-1, -1, -1, -1};
  std::string label;  // for a button: the markup shown
};

// One UIWindow: a layer filling the desktop window, views placed by frame.
struct Layer {
  std::weak_ptr<UIWindow> window;
  // Owned by the overlay it is added to; no longer valid once dropLayer has removed it from there.
  GtkWidget* layout = nullptr;
  std::vector<std::shared_ptr<Placed>> placed;  // back to front
};

struct SceneWindow {
  std::weak_ptr<UIWindowScene> scene;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  // Keyed by address only for lookup. A new UIWindow could get the address of one that is gone, so
  // reconcileScene first erases entries whose weak pointer has expired.
  std::map<const UIWindow*, std::shared_ptr<Layer>> layers;
  int width = 0, height = 0;
  bool hadFocus = false;
  // The first scene's window keeps its size between runs.
  bool remembersSize = false;
  WindowSize saved;
  // The GLib source id of the pending save, or 0 when none waits.
  guint saveSoon = 0;
};

// The title of the lowest window's page that has one, so that the main page
// names the window and an overlay above it does not; the app's name before a page
// has a title.
void updateTitle(SceneWindow& sw) {
  // Layers whose window is gone are left out here, so the comparison below can use lock() without
  // a null check.
  std::vector<std::shared_ptr<Layer>> layers;
  for (const auto& [key, layer] : sw.layers)
    if (layer->window.lock()) layers.push_back(layer);
  std::stable_sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) {
    return a->window.lock()->windowLevel() < b->window.lock()->windowLevel();
  });
  for (const auto& layer : layers)
    for (const auto& placed : layer->placed)
      if (WEBKIT_IS_WEB_VIEW(placed->widget.get()))
        if (const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(placed->widget.get())); title && *title) {
          gtk_window_set_title(GTK_WINDOW(sw.window), title);
          return;
        }
  gtk_window_set_title(GTK_WINDOW(sw.window), applicationName().c_str());
}

// Starts from the saved size so that a maximised window changes only the flag: saved as 1200 by
// 800 and then maximised, it is still 1200 by 800, now with maximized set.
WindowSize currentSize(SceneWindow& sw) {
  WindowSize size = sw.saved;
  size.maximized = gtk_window_is_maximized(GTK_WINDOW(sw.window));
  // A maximised window keeps the size it had before, to go back to.
  if (!size.maximized) gtk_window_get_size(GTK_WINDOW(sw.window), &size.width, &size.height);
  return size;
}

// Cancels a pending delayed save first, so the same change is not handled twice, and writes the
// file only when the size or the maximised flag differs from what was last saved or loaded.
void saveSizeNow(SceneWindow& sw) {
  if (sw.saveSoon) g_source_remove(sw.saveSoon);
  sw.saveSoon = 0;
  if (!sw.remembersSize) return;
  WindowSize size = currentSize(sw);
  if (size == sw.saved) return;
  sw.saved = size;
  saveWindowSize(windowSizeFile(), size);
}

// A drag resizes many times a second: the file is written once it rests.
void saveSizeSoon(SceneWindow& sw) {
  if (!sw.remembersSize) return;
  if (sw.saveSoon) g_source_remove(sw.saveSoon);
  // Each new resize replaces the timer, so the 500 ms count from the last one. The raw pointer
  // stays good because scenes_ holds every SceneWindow by unique_ptr.
  sw.saveSoon = g_timeout_add(500, [](gpointer data) -> gboolean {
    auto& window = *static_cast<SceneWindow*>(data);
    // Cleared before the call: this source is the one running, and saveSizeNow would otherwise
    // remove it by id before G_SOURCE_REMOVE ends it.
    window.saveSoon = 0;
    saveSizeNow(window);
    return G_SOURCE_REMOVE;
  }, &sw);
}

std::string hexColour(const UIColor& c) {
  // Channels run from 0 to 1 and are clamped after scaling: 0.5 gives 127.5, rounded to 128 and
  // written as 80, while 1.2 gives 306 and is held at 255. Alpha is not carried over.
  auto channel = [](double v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(c.red), channel(c.green), channel(c.blue));
  return text;
}

std::string buttonMarkup(const UIButton& button) {
  auto title = button.titleForState(UIControlStateNormal).value_or("");
  // Escaped because the label is set as Pango markup: an ampersand or angle bracket in a title
  // must show as itself instead of being parsed.
  std::string markup = GLibPtr<gchar>(g_markup_escape_text(title.c_str(), -1)).get();
  if (auto colour = button.titleColorForState(UIControlStateNormal))
    markup = "<span foreground=\"" + hexColour(*colour) + "\">" + markup + "</span>";
  return markup;
}

// Reads the colour from the view at each draw, so a changed background needs only a redraw. `data`
// is the Placed itself, which is why release() disconnects this handler before the Placed can go
// away. Returning FALSE lets GTK go on with its own drawing.
gboolean paintBackground(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  auto view = placed->view.lock();
  if (!view || !view->backgroundColor()) return FALSE;
  auto c = *view->backgroundColor();
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_paint(cr);
  return FALSE;
}

class Desktop : public UIViewObserver {
 public:
  explicit Desktop(std::function<void()> terminate) : terminate_(std::move(terminate)) {
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    // Layers are see-through where no view paints, as windows are.
    gtk_css_provider_load_from_data(css.get(),
                                    "layout.tavro-layer { background-color: transparent; }"
                                    "button.tavro-button { padding: 0; min-height: 0; min-width: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // There may be no monitor, in which case no warnings are passed on. The member keeps it alive,
    // as the signal stops with the object.
    memory_.reset(g_memory_monitor_dup_default());
    if (memory_)
      g_signal_connect(memory_.get(), "low-memory-warning",
                       G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer) {
                         Device::shared().memoryWarning();
                       }),
                       nullptr);
  }

  // Many changes in one turn share one reconcile. The flag is cleared before reconcile() runs, so
  // a change made during it schedules another pass instead of being lost. Putting the work off
  // also means that a change made inside a GTK callback does not rearrange widgets in the middle
  // of it.
  void viewTreeChanged() override {
    if (scheduled_) return;
    scheduled_ = true;
    DispatchQueue::main().async([this] {
      scheduled_ = false;
      reconcile();
    });
  }

  GtkWidget* firstWindow() const { return scenes_.empty() ? nullptr : scenes_.front()->window; }

  // Goes through GTK's own "clicked" signal, so the action runs by the same handler as a user's
  // click. False means the button has no widget, for example because it is hidden or not
  // reconciled yet. It returns straight after the click, before going on through containers the
  // action may affect.
  bool click(const UIButton& button) {
    for (const auto& scene : scenes_)
      for (const auto& [key, layer] : scene->layers)
        for (const auto& placed : layer->placed)
          if (placed->view.lock().get() == &button && GTK_IS_BUTTON(placed->widget.get())) {
            gtk_button_clicked(GTK_BUTTON(placed->widget.get()));
            return true;
          }
    return false;
  }

  // Brings the desktop windows in line with the UIKit tree.
  void reconcile() {
    // Scenes are collected before any is worked on, and one without windows gets no desktop window
    // made for it.
    std::vector<std::shared_ptr<UIWindowScene>> live;
    for (const auto& scene : UIApplication::sharedApplication().connectedScenes())
      if (auto ws = std::dynamic_pointer_cast<UIWindowScene>(scene); ws && !ws->windows().empty()) live.push_back(ws);
    for (const auto& scene : live) reconcileScene(sceneWindow(scene), *scene);
  }

 private:
  // Finds the desktop window of a scene, or makes and shows one. The new one goes into scenes_
  // last, since scenes_.empty() is what tells the first scene, whose size is remembered, from
  // later ones.
  SceneWindow& sceneWindow(const std::shared_ptr<UIWindowScene>& scene) {
    for (auto& sw : scenes_)
      if (sw->scene.lock() == scene) return *sw;
    auto sw = std::make_unique<SceneWindow>();
    sw->scene = scene;
    sw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(sw->window), applicationName().c_str());
    gtk_window_set_resizable(GTK_WINDOW(sw->window), TRUE);
    sw->remembersSize = scenes_.empty();
    sw->saved = sw->remembersSize ? loadWindowSize(windowSizeFile(), kFirstWindowSize) : kFirstWindowSize;
    // Set even when the window is to be maximised, as it is the size to go back to afterwards.
    gtk_window_set_default_size(GTK_WINDOW(sw->window), sw->saved.width, sw->saved.height);
    if (sw->saved.maximized) gtk_window_maximize(GTK_WINDOW(sw->window));
    sw->overlay = gtk_overlay_new();
    // The base asks for no size, so the desktop window can be made smaller.
    gtk_container_add(GTK_CONTAINER(sw->overlay), gtk_drawing_area_new());
    gtk_container_add(GTK_CONTAINER(sw->window), sw->overlay);
    SceneWindow* raw = sw.get();
    g_signal_connect(sw->overlay, "size-allocate", G_CALLBACK(onSizeAllocate), raw);
    g_signal_connect(sw->window, "focus-in-event", G_CALLBACK(onFocusIn), raw);
    g_signal_connect(sw->window, "focus-out-event", G_CALLBACK(onFocusOut), raw);
    g_signal_connect(sw->window, "window-state-event", G_CALLBACK(onWindowState), raw);
    g_signal_connect(sw->window, "delete-event", G_CALLBACK(onDelete), this);
    gtk_widget_show_all(sw->window);
    scenes_.push_back(std::move(sw));
    return *scenes_.back();
  }

  void reconcileScene(SceneWindow& sw, UIWindowScene& scene) {
    auto windows = scene.windows();
    // Layers of windows that went away go with them.
    for (auto it = sw.layers.begin(); it != sw.layers.end();) {
      auto window = it->second->window.lock();
      if (!window || std::find(windows.begin(), windows.end(), window) == windows.end()) {
        dropLayer(sw, *it->second);
        it = sw.layers.erase(it);
      } else {
        ++it;
      }
    }
    // Stacked by level; windows of one level in the order they were made.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    int index = 0;
    for (const auto& window : windows) {
      // Makes an empty entry for a window seen for the first time; the layer is then built below
      // and reused on later passes.
      auto& layer = sw.layers[window.get()];
      if (!layer) {
        layer = std::make_shared<Layer>();
        layer->window = window;
        layer->layout = gtk_layout_new(nullptr, nullptr);
        gtk_style_context_add_class(gtk_widget_get_style_context(layer->layout), "tavro-layer");
        gtk_widget_set_halign(layer->layout, GTK_ALIGN_FILL);
        gtk_widget_set_valign(layer->layout, GTK_ALIGN_FILL);
        gtk_overlay_add_overlay(GTK_OVERLAY(sw.overlay), layer->layout);
      }
      // Run on every pass, so a window whose level changed moves to its new place: levels 0, 0 and
      // 1000 get positions 0, 1 and 2, the last one on top.
      gtk_overlay_reorder_overlay(GTK_OVERLAY(sw.overlay), layer->layout, index++);
      placeViews(sw, *layer, *window);
      // A hidden window keeps its layer and placed widgets, so showing it again needs no
      // rebuilding.
      gtk_widget_set_visible(layer->layout, !window->isHidden());
      if (!window->isHidden()) gtk_widget_show(layer->layout);
    }
    updateTitle(sw);
  }

  // Every visible view that shows something, depth first (back to front), at
  // its place in window coordinates.
  struct Wanted {
    std::shared_ptr<UIView> view;
    Rect rect;
  };
  // Adds up the origins on the way down: a button at (5, 5) in a container at (10, 20) lands at
  // (15, 25). A hidden view takes its whole subtree with it, while one that merely paints nothing
  // still has its subviews collected. A parent is pushed before its children, which puts it behind
  // them.
  static void collect(const std::shared_ptr<UIView>& view, double x, double y, std::vector<Wanted>& out) {
    if (view->isHidden()) return;
    auto frame = view->frame();
    double left = x + frame.x, top = y + frame.y;
    bool shows = std::dynamic_pointer_cast<WKWebView>(view) || std::dynamic_pointer_cast<UIButton>(view) ||
                 (view->backgroundColor() && view->backgroundColor()->alpha > 0);
    if (shows) out.push_back({view, pixels(left, top, frame.width, frame.height)});
    for (const auto& sub : view->subviews()) collect(sub, left, top, out);
  }

  void placeViews(SceneWindow& sw, Layer& layer, UIWindow& window) {
    std::vector<Wanted> wanted;
    auto self = std::dynamic_pointer_cast<UIView>(window.shared_from_this());
    // The window paints its own background at the bottom of its layer.
    if (window.backgroundColor() && window.backgroundColor()->alpha > 0)
      wanted.push_back({self, pixels(0, 0, window.frame().width, window.frame().height)});
    for (const auto& sub : window.subviews()) collect(sub, 0, 0, wanted);

    // Compares which views are shown and in what order, not where they are. A mere move or resize
    // thus keeps the widgets in place and is handled by the last loop.
    bool sameOrder = wanted.size() == layer.placed.size();
    for (std::size_t i = 0; sameOrder && i < wanted.size(); ++i)
      sameOrder = layer.placed[i]->view.lock() == wanted[i].view;
    if (!sameOrder) {
      // The stacking inside a layer is the order children were added, so a
      // change of structure re-adds them all in tree order.
      std::vector<std::shared_ptr<Placed>> next;
      for (const auto& w : wanted) {
        // A view already on show keeps its Placed and widget, so a reordered page is not made
        // anew. Taking it resets the old slot; what is left in layer.placed afterwards belongs to
        // views no longer wanted and is released.
        std::shared_ptr<Placed> found;
        for (auto& p : layer.placed)
          if (p && p->view.lock() == w.view) {
            found = p;
            p.reset();
            break;
          }
        if (!found) found = makePlaced(w.view, sw);
        if (found) next.push_back(found);
      }
      for (auto& p : layer.placed)
        if (p) release(layer, *p);
      // Taking a widget out of its container drops only the container's reference; the one in
      // Placed keeps it alive until it is put back. The rect is reset because gtk_layout_put below
      // places it at 0, 0, whatever position it had before.
      for (auto& p : next) {
        if (GtkWidget* parent = gtk_widget_get_parent(p->widget.get()); parent)
          gtk_container_remove(GTK_CONTAINER(parent), p->widget.get());
        p->rect = {-1, -1, -1, -1};
      }
      layer.placed = std::move(next);
      for (auto& p : layer.placed) {
        gtk_layout_put(GTK_LAYOUT(layer.layout), p->widget.get(), 0, 0);
        gtk_widget_show(p->widget.get());
      }
    }
    for (std::size_t i = 0; i < layer.placed.size() && i < wanted.size(); ++i) {
      auto& p = *layer.placed[i];
      GtkWidget* widget = p.widget.get();
      const auto& rect = wanted[i].rect;
      if (!(p.rect == rect)) {
        gtk_layout_move(GTK_LAYOUT(layer.layout), widget, rect.x, rect.y);
        gtk_widget_set_size_request(widget, rect.width, rect.height);
        p.rect = rect;
      }
      if (auto button = std::dynamic_pointer_cast<UIButton>(wanted[i].view)) {
        auto markup = buttonMarkup(*button);
        // Setting a label's text makes GTK lay it out again, so it is done only when the markup
        // has changed.
        if (markup != p.label) {
          gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget))), markup.c_str());
          p.label = markup;
        }
      } else if (GTK_IS_DRAWING_AREA(widget)) {
        gtk_widget_queue_draw(widget);
      }
    }
  }

  // Chooses the widget by kind of view: the engine's own for a web view, a GTK button, or a
  // drawing area that paints the background. Null when there is no active engine or it has no
  // widget for the page.
  std::shared_ptr<Placed> makePlaced(const std::shared_ptr<UIView>& view, SceneWindow& sw) {
    auto placed = std::make_shared<Placed>();
    placed->view = view;
    // The engine's widget is the page's, lent: the desktop takes a reference
    // of its own. New widgets are floating: the desktop sinks theirs.
    GtkWidget* widget = nullptr;
    if (auto web = std::dynamic_pointer_cast<WKWebView>(view)) {
      auto* engine = GtkWebEngine::active();
      widget = engine ? engine->widget(*web) : nullptr;
      if (!widget) return nullptr;
      placed->widget = refObject(widget);
      g_signal_connect(widget, "notify::title",
                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { updateTitle(*static_cast<SceneWindow*>(data)); }),
                       &sw);
    } else if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
      widget = gtk_button_new_with_label("");
      placed->widget = sinkObject(widget);
      gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
      gtk_style_context_add_class(gtk_widget_get_style_context(widget), "tavro-button");
      // The handler gets its own heap copy of a weak pointer, deleted by GLib along with the
      // closure. A click after the UIButton is gone then does nothing, and the widget does not
      // keep the button alive.
      std::weak_ptr<UIButton> weak = button;
      g_signal_connect_data(
          widget, "clicked",
          G_CALLBACK(+[](GtkButton*, gpointer data) {
            if (auto b = static_cast<std::weak_ptr<UIButton>*>(data)->lock()) b->sendActionsForControlEvents(UIControlEventTouchUpInside);
          }),
          new std::weak_ptr<UIButton>(weak),
          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<UIButton>*>(data); }, GConnectFlags(0));
    } else {
      widget = gtk_drawing_area_new();
      placed->widget = sinkObject(widget);
      g_signal_connect(widget, "draw", G_CALLBACK(paintBackground), placed.get());
    }
    return placed;
  }

  // Undoes makePlaced. Handlers are cut before the reference is dropped, because they carry raw
  // pointers and somebody else may still hold the widget.
  void release(Layer& layer, Placed& placed) {
    GtkWidget* widget = placed.widget.get();
    if (!widget) return;
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(paintBackground), &placed);
    // The engine's widget can be placed again later, and makePlaced connects the title handler
    // each time; without this the handlers would pile up.
    if (WEBKIT_IS_WEB_VIEW(widget))
      for (const auto& sw : scenes_) g_signal_handlers_disconnect_by_data(widget, sw.get());
    // The parent is checked because a web view's widget may already sit in another layer, and must
    // then stay there.
    if (gtk_widget_get_parent(widget) == layer.layout) gtk_container_remove(GTK_CONTAINER(layer.layout), widget);
    placed.widget.reset();
  }

  // Empties the layer first, so that a page's widget is out of the layout before the overlay lets
  // go of it. The caller must erase the layer afterwards, as its layout pointer is then stale.
  void dropLayer(SceneWindow& sw, Layer& layer) {
    for (auto& p : layer.placed) release(layer, *p);
    layer.placed.clear();
    gtk_container_remove(GTK_CONTAINER(sw.overlay), layer.layout);
  }

  static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto& sw = *static_cast<SceneWindow*>(data);
    // GTK allocates again for many reasons; without a change of size there is nothing to save or
    // pass on.
    if (allocation->width == sw.width && allocation->height == sw.height) return;
    sw.width = allocation->width;
    sw.height = allocation->height;
    saveSizeSoon(sw);
    auto scene = sw.scene.lock();
    if (!scene) return;
    // The UIWindows fill the desktop window; their views follow by autoresizing.
    CGRect frame{0, 0, double(sw.width), double(sw.height)};
    for (const auto& window : scene->windows())
      if (!(window->frame() == frame)) window->setFrame(frame);
  }

  // Only an Inactive application becomes active here; coming back from being minimised is reported
  // by onWindowState.
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<SceneWindow*>(data)->hadFocus = true;
    if (UIApplication::sharedApplication().applicationState() == UIApplicationState::Inactive)
      Device::shared().becomeActive();
    return FALSE;
  }

  // Losing a focus the window never had (as under a bare X server) says nothing.
  static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    if (static_cast<SceneWindow*>(data)->hadFocus) Device::shared().resignActive();
    return FALSE;
  }

  // Window state events also report maximising, tiling and focus, so only a change of the
  // iconified bit counts as entering or leaving the background.
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) Device::shared().enterBackground();
    else Device::shared().enterForeground();
    return FALSE;
  }

  // Sizes are saved at once, since a pending 500 ms timer might not fire before the process ends.
  // TRUE keeps GTK from destroying the window, which leaves the ending to terminate_. Closing any
  // one of the windows ends the application.
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* desktop = static_cast<Desktop*>(data);
    for (const auto& sw : desktop->scenes_) saveSizeNow(*sw);
    desktop->terminate_();
    return TRUE;
  }

  std::function<void()> terminate_;
  // Held by pointer because signal handlers and the save timer keep the address of a SceneWindow,
  // which must not move when the vector grows.
  std::vector<std::unique_ptr<SceneWindow>> scenes_;
  GObjectPtr<GMemoryMonitor> memory_;
  bool scheduled_ = false;
};

Desktop* gDesktop = nullptr;

// Counted in frames: 15 in a row without loading, or 600 in all, which is ten seconds at 60 frames
// a second. If frame 40 is the first with nothing loading, the picture is taken at frame 54.
constexpr int kSettledFrames = 15;
constexpr int kMostFrames = 600;

bool anyWebViewLoading(GtkWidget* widget) {
  // A web view that is hidden, itself or through its layer, does not hold up the picture.
  if (WEBKIT_IS_WEB_VIEW(widget)) return gtk_widget_is_visible(widget) && webkit_web_view_is_loading(WEBKIT_WEB_VIEW(widget));
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool loading = false;
  GLibPtr<GList> children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* i = children.get(); i && !loading; i = i->next) loading = anyWebViewLoading(GTK_WIDGET(i->data));
  return loading;
}

}  // namespace

// False when no display can be opened, where plain gtk_init would end the process. startDesktop
// must not follow then, as Desktop needs the default screen for its style sheet.
bool openDisplay() {
  // Named before the toolkit starts, which takes the names for the window
  // class and for what the engine announces to the desktop.
  g_set_prgname(applicationId().c_str());
  g_set_application_name(applicationName().c_str());
  leaveAccessibilityOffWhereNobodyListens();
  drawWithoutGLWhereThereIsNoGPU();
  allowAppSchemeMedia();
  return gtk_init_check(nullptr, nullptr);
}

void startDesktop(const DesktopSetup& setup) {
  driveMainRunLoopWithGLib();
  if (setup.devtools) enableDeveloperTools();
  followDesktopColorScheme();
  auto engine = std::make_unique<GtkWebEngine>(GtkWebEngine::Folders{
      setup.home + "/Library/WebKit", setup.home + "/Library/Caches/WebKit", setup.publicFolder});
  // Taken before the move below hands the engine over to WebEngine; the calls that follow go
  // through this pointer.
  auto* gtkEngine = engine.get();
  WebEngine::install(std::move(engine));
  gtkEngine->startWebProcessForFirstView();
  // An icon that cannot be loaded is only logged, and the start goes on without it.
  if (const auto& icon = appManifest().icon; !icon.empty()) {
    GLibPtr<GError> error;
    if (!gtk_window_set_default_icon_from_file(icon.c_str(), out(error)))
      NSLog("Tavro: platform: the window icon " + icon + " cannot be shown: " + std::string(error->message));
  }
  gDesktop = new Desktop(setup.terminate);
  startMediaControls(*gtkEngine, presentDesktopWindow, setup.terminate);
  gtkEngine->openInAppDocument(setup.openFiles);
  // Changes made before this are not reported, but reconcile() reads the whole tree, so the next
  // report brings them in too.
  setUIViewObserver(gDesktop);
  UIApplication::sharedApplication().setURLOpener(makeDesktopURLOpener());
}

bool desktopRunning() { return gDesktop != nullptr; }

// Does nothing until the first reconcile has made a window.
void presentDesktopWindow() {
  if (GtkWidget* window = gDesktop ? gDesktop->firstWindow() : nullptr) gtk_window_present(GTK_WINDOW(window));
}

void openInDesktopPage(const std::vector<std::string>& paths) {
  if (auto* engine = GtkWebEngine::active()) engine->openInAppDocument(paths);
}

// Without a realized window, `done` is called with a failure before this returns; otherwise it is
// called later, from a frame of the main loop.
void desktopScreenshot(const std::string& path, std::function<void(Result<void>)> done) {
  GtkWidget* window = gDesktop ? gDesktop->firstWindow() : nullptr;
  if (!window || !gtk_widget_get_realized(window)) {
    done(Failure{"no desktop window to take"});
    return;
  }
  struct Request {
    std::string path;
    std::function<void(Result<void>)> done;
    int frames = 0;
    int settled = 0;
  };
  // Once no web view on show is loading and a few frames have been drawn
  // since (time for WebKit to paint what it loaded), or after ten seconds.
  gtk_widget_add_tick_callback(
      window,
      [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        auto* request = static_cast<Request*>(data);
        ++request->frames;
        // Starts again from 0 whenever something loads, so the settled frames have to be
        // consecutive.
        request->settled = anyWebViewLoading(widget) ? 0 : request->settled + 1;
        if (request->settled < kSettledFrames && request->frames < kMostFrames) {
          // Asks for a real redraw, so that the frames counted are ones in which the window is
          // painted.
          gtk_widget_queue_draw(widget);
          return G_SOURCE_CONTINUE;
        }
        GdkWindow* gdkWindow = gtk_widget_get_window(widget);
        GObjectPtr<GdkPixbuf> image(gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                               gdk_window_get_height(gdkWindow)));
        GLibPtr<GError> error;
        // Stays a success unless reading the window or writing the PNG fails.
        Result<void> saved;
        if (!image) saved = Failure{"the window could not be read"};
        else if (!gdk_pixbuf_save(image.get(), request->path.c_str(), "png", out(error), nullptr))
          saved = Failure{error->message};
        // Moved out of the request, which GLib deletes through the destroy function once the tick
        // callback is removed.
        auto callback = std::move(request->done);
        callback(std::move(saved));
        return G_SOURCE_REMOVE;
      },
      new Request{path, std::move(done)}, [](gpointer data) { delete static_cast<Request*>(data); });
  gtk_widget_queue_draw(window);
}

bool desktopClick(const UIButton& button) { return gDesktop && gDesktop->click(button); }

}  // namespace platform
