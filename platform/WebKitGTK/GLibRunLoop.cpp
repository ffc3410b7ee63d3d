#include "WebKitGTK/GLibRunLoop.h"

#include <glib.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "DesktopServices/GLibPointers.h"
#include "Foundation/RunLoop.h"

namespace platform {
namespace {

// One source carries all of the run loop's work. prepare() tells GLib how long
// it may sleep (until our next deadline, or for ever), check() whether a
// posted block or a due timer waits, and dispatch() runs them as one turn of
// our own loop would. Posting from another thread wakes the context, which
// makes GLib prepare again.
gboolean prepare(GSource*, gint* timeout) {
  auto due = RunLoop::main().secondsUntilDue();
  if (!due) {
    *timeout = -1;
    return FALSE;
  }
  if (*due <= 0) {
    *timeout = 0;
    return TRUE;
  }
  // Rounded up: waking a little early would only spin until the deadline.
  double ms = std::ceil(*due * 1000.0);
  *timeout = ms >= double(std::numeric_limits<gint>::max()) ? std::numeric_limits<gint>::max() : gint(ms);
  return FALSE;
}

gboolean check(GSource*) {
  auto due = RunLoop::main().secondsUntilDue();
  return due && *due <= 0;
}

gboolean dispatch(GSource*, GSourceFunc, gpointer) {
  RunLoop::main().performDue();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

class GLibDriver : public RunLoop::Driver {
 public:
  GLibDriver() : context_(g_main_context_default()), source_(g_source_new(&kFuncs, sizeof(GSource))) {
    g_source_set_name(source_.get(), "tavro-run-loop");
    g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
    g_source_attach(source_.get(), context_);
  }
  // Taken off the context; the reference then goes with the member.
  ~GLibDriver() override { g_source_destroy(source_.get()); }
  // As the headless loop does, a stop() that comes before run() still ends it.
  void run() override {
    while (!stopping_.exchange(false)) g_main_context_iteration(context_, TRUE);
  }
  void stop() override {
    stopping_ = true;
    wake();
  }
  void wake() override { g_main_context_wakeup(context_); }

 private:
  GMainContext* context_;  // the default context: never ours to free
  GLibPtr<GSource> source_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

void driveMainRunLoopWithGLib() { RunLoop::main().setDriver(std::make_unique<GLibDriver>()); }

}  // namespace platform
