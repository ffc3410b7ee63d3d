#include "DesktopServices/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/OutputRoute.h"
#include "Foundation/AppManifest.h"
#include "Foundation/NSLog.h"
#include "Foundation/NotificationCenter.h"

namespace platform {
namespace {
constexpr double kFirstRetryDelay = 0.25;
constexpr double kStartWait = 3.0;

PortAvailability availability(int available) {
  if (available == PA_PORT_AVAILABLE_NO) return PortAvailability::No;
  if (available == PA_PORT_AVAILABLE_YES) return PortAvailability::Yes;
  return PortAvailability::Unknown;
}

void postRouteChange(std::uint64_t reason) {
  NotificationCenter::defaultCenter().post({AVAudioSessionRouteChangeNotification, &AVAudioSession::sharedInstance(),
                                            Value::Dictionary{{AVAudioSessionRouteChangeReasonKey, Value(reason)}}});
}

void postMediaServicesReset() {
  NotificationCenter::defaultCenter().post(
      {AVAudioSessionMediaServicesWereResetNotification, &AVAudioSession::sharedInstance(), std::nullopt});
}
}  // namespace

// Everything but `reachable`/`reason` lives on libpulse's thread, or is
// touched elsewhere only under the loop's lock (start and stop).
struct PulseAudioOutput::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  pa_time_event* startTimeout = nullptr;
  double retryDelay = kFirstRetryDelay;
  bool startSettled = false;
  bool wasReady = false;        // reached since the last loss (or start)
  bool lostSinceReady = false;  // a media-services reset is owed when back
  bool toldUnreachable = false;

  // The route as last read, and the one being read.
  bool haveRoute = false;
  OutputRoute route;
  OutputRoute reading;
  bool readInFlight = false;
  bool readAgain = false;

  mutable std::mutex stateMutex;
  mutable std::condition_variable startAnswered;
  bool started = false;  // the first answer (or the start's time-out) is in
  bool reachable = false;
  std::string reason = "the sound server has not answered yet";

  void setReachable(bool now, const std::string& why) {
    std::lock_guard lock(stateMutex);
    reachable = now;
    reason = why;
  }

  void connect() {
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), appManifest().name.c_str());
    pa_context_set_state_callback(context, &Impl::onState, this);
    pa_context_set_subscribe_callback(context, &Impl::onEvent, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void settleStart() {
    if (startSettled) return;
    startSettled = true;
    {
      std::lock_guard lock(stateMutex);
      started = true;
    }
    startAnswered.notify_all();
  }

  static void onState(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: self->ready(); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: self->lost(); break;
      default: break;
    }
  }

  void ready() {
    retryDelay = kFirstRetryDelay;
    wasReady = true;
    toldUnreachable = false;
    haveRoute = false;  // a server that came back is read afresh, not compared
    setReachable(true, "");
    pa_operation_unref(pa_context_subscribe(
        context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
        nullptr));
    readRoute();
    if (lostSinceReady) {
      lostSinceReady = false;
      NSLog("Tavro: audio: the sound server is back");
      postMediaServicesReset();
    }
  }

  void lost() {
    std::string why = context ? pa_strerror(pa_context_errno(context)) : "no context";
    setReachable(false, "no sound server: " + why);
    if (wasReady) {
      NSLog("Tavro: audio: lost the sound server (" + why + "); trying again");
    } else if (!toldUnreachable) {
      NSLog("Tavro: audio: no sound server (" + why + "); trying again now and then");
    }
    toldUnreachable = true;
    wasReady = false;
    lostSinceReady = true;
    readInFlight = readAgain = false;
    settleStart();
    scheduleRetry();
  }

  void scheduleRetry() {
    if (retry) return;
    auto* api = pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(retryDelay * PA_USEC_PER_SEC));
    retryDelay = std::min(retryDelay * 2, kLongestRetryDelay);
    retry = api->time_new(api, &when, &Impl::onRetry, this);
  }

  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    auto* self = static_cast<Impl*>(data);
    api->time_free(event);
    self->retry = nullptr;
    self->dropContext();
    self->connect();
  }

  static void onStartTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    auto* self = static_cast<Impl*>(data);
    api->time_free(event);
    self->startTimeout = nullptr;
    self->settleStart();
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    static_cast<Impl*>(data)->readRoute();
  }

  // The server's default sink, then every sink; events that arrive meanwhile
  // ask for one more read.
  void readRoute() {
    if (readInFlight) {
      readAgain = true;
      return;
    }
    readInFlight = true;
    reading = {};
    pa_operation_unref(pa_context_get_server_info(context, &Impl::onServerInfo, this));
    pa_operation_unref(pa_context_get_sink_info_list(context, &Impl::onSinkInfo, this));
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (info && info->default_sink_name) self->reading.defaultDevice = info->default_sink_name;
  }

  static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (eol < 0) {  // the connection is going; its state says what follows
      self->readInFlight = false;
      return;
    }
    if (eol == 0 && info) {
      OutputDevice device;
      if (info->active_port && info->active_port->name) device.activePort = info->active_port->name;
      for (uint32_t i = 0; i < info->n_ports; ++i)
        if (info->ports[i] && info->ports[i]->name) device.ports[info->ports[i]->name] = availability(info->ports[i]->available);
      self->reading.devices[info->name ? info->name : ""] = std::move(device);
      return;
    }
    self->routeRead();
  }

  void routeRead() {
    readInFlight = false;
    if (haveRoute)
      for (auto reason : routeChangesBetween(route, reading)) postRouteChange(reason);
    route = std::move(reading);
    haveRoute = true;
    settleStart();
    if (readAgain) {
      readAgain = false;
      readRoute();
    }
  }
};

PulseAudioOutput::PulseAudioOutput() : impl_(new Impl) {
  impl_->loop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_set_name(impl_->loop, "tavro-sound");
  pa_threaded_mainloop_lock(impl_->loop);
  if (pa_threaded_mainloop_start(impl_->loop) < 0) {
    pa_threaded_mainloop_unlock(impl_->loop);
    impl_->setReachable(false, "no sound server: its client thread did not start");
    impl_->started = true;
    return;
  }
  auto* api = pa_threaded_mainloop_get_api(impl_->loop);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(kStartWait * PA_USEC_PER_SEC));
  impl_->startTimeout = api->time_new(api, &when, &Impl::onStartTimeout, impl_);
  // The connection is only started here; the caller goes on, and the first
  // question about the output waits for the server's answer instead. (Made
  // here rather than on libpulse's thread: libpulse's one-time set-up, taken
  // by two threads at once, hands a lock between them in a way the thread
  // sanitizer cannot follow.)
  impl_->connect();
  pa_threaded_mainloop_unlock(impl_->loop);
}

PulseAudioOutput::~PulseAudioOutput() {
  pa_threaded_mainloop_lock(impl_->loop);
  auto* api = pa_threaded_mainloop_get_api(impl_->loop);
  if (impl_->retry) api->time_free(impl_->retry);
  if (impl_->startTimeout) api->time_free(impl_->startTimeout);
  impl_->retry = impl_->startTimeout = nullptr;
  impl_->dropContext();
  pa_threaded_mainloop_unlock(impl_->loop);
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
  delete impl_;
}

Result<void> PulseAudioOutput::available() const {
  std::unique_lock lock(impl_->stateMutex);
  // Not on libpulse's own thread, which would be waiting for itself (it
  // answers only after the start anyway). The start's time-out settles it in
  // any case; the bound here is for a thread that could not run at all.
  if (!pa_threaded_mainloop_in_thread(impl_->loop))
    impl_->startAnswered.wait_for(lock, std::chrono::duration<double>(2 * kStartWait), [&] { return impl_->started; });
  if (impl_->reachable) return {};
  return Failure{"The operation couldn’t be completed. (" + impl_->reason + ")"};
}

}  // namespace platform
