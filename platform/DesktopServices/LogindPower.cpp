/*
 * Holds off system sleep while background tasks run, and reports sleep and wake as audio-session
 * interruptions. One thread runs a GLib main loop on a context of its own; the constructor, the
 * destructor and the task calls put closures on a queue that this thread drains in order. For a
 * task, hold() asks logind for an inhibitor descriptor and release() closes it. In the other
 * direction, logind's PrepareForSleep signal arrives on the same thread and is posted to the
 * notification centre. Without a system bus it logs once and tasks go on without a lock.
 */
#include "DesktopServices/LogindPower.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/GLibPointers.h"
#include "Foundation/AppManifest.h"
#include "Foundation/NSLog.h"
#include "Foundation/NotificationCenter.h"

namespace platform {
namespace {
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kInhibitWhat[] = "sleep:idle";
constexpr char kInhibitWhy[] = "Keeping the music playing in the background";
constexpr int kCallTimeoutMs = 5000;
constexpr auto kConnectWait = std::chrono::seconds(3);

std::string message(const GLibPtr<GError>& error) {
  return error && error->message ? error->message : "unknown error";
}

void postInterruption(std::uint64_t type) {
  NotificationCenter::defaultCenter().post({AVAudioSessionInterruptionNotification, &AVAudioSession::sharedInstance(),
                                            Value::Dictionary{{AVAudioSessionInterruptionTypeKey, Value(type)}}});
}
}  // namespace

// The bus, the subscription and the descriptors live on the thread; the main
// thread only queues requests.
struct LogindPower::Impl {
  GLibPtr<GMainContext> context{g_main_context_new()};
  GLibPtr<GMainLoop> loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;

  std::mutex queueMutex;
  std::deque<std::function<void()>> queue;

  GObjectPtr<GDBusConnection> bus;
  std::string busProblem;
  guint sleepSubscription = 0;
  // Task identifier to the descriptor logind gave for it. The lock lasts as long as the descriptor
  // is open.
  std::map<std::uint64_t, int> inhibitors;
  bool toldCannotHold = false;

  void submit(std::function<void()> request) {
    {
      std::lock_guard lock(queueMutex);
      queue.push_back(std::move(request));
    }
    // The context is not the caller's default, so this attaches a source for the logind thread
    // rather than running drain here. A request queued before the loop starts waits in the context
    // until it does.
    g_main_context_invoke(context.get(), &Impl::drain, this);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      std::function<void()> request;
      {
        std::lock_guard lock(self->queueMutex);
        if (self->queue.empty()) break;
        request = std::move(self->queue.front());
        self->queue.pop_front();
      }
      // Run with the mutex released, so that submit does not wait for a D-Bus call, which may take
      // up to kCallTimeoutMs.
      request();
    }
    return G_SOURCE_REMOVE;
  }

  void connect() {
    GLibPtr<GError> error;
    GLibPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error)));
    if (!address) return noBus(message(error));
    // A private connection, not GLib's shared one, so shutDown can close it.
    bus.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, out(error)));
    if (!bus) return noBus(message(error));
    sleepSubscription = g_dbus_connection_signal_subscribe(bus.get(), kLogind, kManager, "PrepareForSleep", kManagerPath,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onPrepareForSleep,
                                                           this, nullptr);
    // The subscription reaches the bus as messages of its own, unanswered
    // (the match rules, and the question of who owns logind's name). The bus
    // answers a connection's calls in order, so once a call made after them
    // is answered they are in place, and a sleep that begins as soon as the
    // constructor returns is not missed.
    GLibPtr<GVariant> barrier(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
  }

  // Said at once, not at the first task: nothing on this machine will change
  // that while the host runs.
  void noBus(const std::string& why) {
    busProblem = "no system bus: " + why;
    cannotHold(busProblem);
  }

  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean goingToSleep = FALSE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    postInterruption(goingToSleep ? AVAudioSessionInterruptionTypeBegan : AVAudioSessionInterruptionTypeEnded);
  }

  void cannotHold(const std::string& why) {
    // One line for the whole run, whatever the reason: later failures are silent.
    if (toldCannotHold) return;
    toldCannotHold = true;
    NSLog("Tavro: power: sleep cannot be held off while a background task runs (" + why + ")");
  }

  void hold(std::uint64_t identifier) {
    if (!bus) return cannotHold(busProblem);
    GObjectPtr<GUnixFDList> descriptors;
    GLibPtr<GError> error;
    // The parameters are floating: the call takes them.
    GLibPtr<GVariant> reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), kLogind, kManagerPath, kManager, "Inhibit",
        g_variant_new("(ssss)", kInhibitWhat, appManifest().name.c_str(), kInhibitWhy, "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, out(descriptors), nullptr, out(error)));
    if (!reply) return cannotHold("logind: " + message(error));
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // The reply's "h" is an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // returns a duplicate, so ours stays open when the list is freed.
    int fd = descriptors ? g_unix_fd_list_get(descriptors.get(), index, out(error)) : -1;
    if (fd < 0) return cannotHold("logind: " + (error ? message(error) : std::string("no descriptor in the answer")));
    inhibitors[identifier] = fd;
  }

  void release(std::uint64_t identifier) {
    auto found = inhibitors.find(identifier);
    // Nothing is stored when hold() failed, so an unknown identifier is normal here.
    if (found == inhibitors.end()) return;
    ::close(found->second);
    inhibitors.erase(found);
  }

  // Runs on the logind thread as its last request, since the loop quits at the end. Closing the
  // descriptors gives up the locks still held.
  void shutDown() {
    for (const auto& [identifier, fd] : inhibitors) ::close(fd);
    inhibitors.clear();
    if (bus) {
      g_dbus_connection_signal_unsubscribe(bus.get(), sleepSubscription);
      g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
      bus.reset();
    }
    g_main_loop_quit(loop.get());
  }
};

LogindPower::LogindPower() : impl_(std::make_unique<Impl>()) {
  auto* impl = impl_.get();
  impl->thread = std::thread([impl] {
    pthread_setname_np(pthread_self(), "tavro-logind");
    // Made the thread's default so that GDBus delivers the sleep signal here: it uses the default
    // context of the thread that subscribes, which is this one because connect() runs in the loop.
    g_main_context_push_thread_default(impl->context.get());
    g_main_loop_run(impl->loop.get());
    g_main_context_pop_thread_default(impl->context.get());
  });
  // Shared with the request because the wait below may time out and the constructor return before
  // connect() has finished.
  auto connected = std::make_shared<std::promise<void>>();
  auto done = connected->get_future();
  impl->submit([impl, connected] {
    impl->connect();
    connected->set_value();
  });
  done.wait_for(kConnectWait);
}

LogindPower::~LogindPower() {
  auto* impl = impl_.get();
  // Queued behind earlier requests, which therefore finish first. The join must come before impl_
  // is destroyed, as the thread and its closures use a raw pointer to it.
  impl->submit([impl] { impl->shutDown(); });
  impl->thread.join();
}

void LogindPower::taskBegan(std::uint64_t identifier, const std::string&) {
  auto* impl = impl_.get();
  impl->submit([impl, identifier] { impl->hold(identifier); });
}

void LogindPower::taskEnded(std::uint64_t identifier) {
  auto* impl = impl_.get();
  // The queue keeps order, so a release cannot overtake the hold of the same task.
  impl->submit([impl, identifier] { impl->release(identifier); });
}

}  // namespace platform
