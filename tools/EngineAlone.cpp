// The web engine alone, for bench-gui to set the host's first load beside:
// one window and one web view loading one page, drawn as the host draws its
// own (no GL where there is no GPU, no accessibility bus where nobody
// listens), and nothing else: no backend, no bridge, no app scheme.
//
//   tavro-engine-alone URI [JS]   prints "tavro-engine-alone: first load finished"
//                                 once the page has loaded, and runs until closed;
//                                 with JS, then evaluates it every 10 ms until it
//                                 is true and prints "tavro-engine-alone: mark"
//                                 (what the page shows by then, such as its track list)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "WebKitGTK/AccessibilityBus.h"
#include "WebKitGTK/SoftwareRendering.h"
#include "WebKitGTK/WindowSize.h"

namespace {

const char* gMark = nullptr;

void askForMark(WebKitWebView* view);

void onMarkAnswer(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  const bool reached = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (reached) {
    std::puts("tavro-engine-alone: mark");
    std::fflush(stdout);
    return;
  }
  g_timeout_add(10, [](gpointer data) -> gboolean {
    askForMark(WEBKIT_WEB_VIEW(data));
    return G_SOURCE_REMOVE;
  }, view);
}

void askForMark(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, gMark, -1, nullptr, nullptr, nullptr, onMarkAnswer, nullptr);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("tavro-engine-alone: first load finished");
  std::fflush(stdout);
  if (gMark) askForMark(view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tavro-engine-alone URI [JS]\n");
    return 2;
  }
  if (argc == 3) gMark = argv[2];
  platform::leaveAccessibilityOffWhereNobodyListens();
  platform::drawWithoutGLWhereThereIsNoGPU();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tavro-engine-alone: cannot open the display\n");
    return 1;
  }
  WebKitSettings* settings = webkit_settings_new();
  platform::drawPagesWithoutCompositingWhereThereIsNoGPU(settings);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The host's window on its first run, so that both draw the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), platform::kFirstWindowSize.width, platform::kFirstWindowSize.height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
