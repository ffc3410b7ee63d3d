/*
 * Keeps the state behind the page's promise: Starting gives way once to Ready or Failed, and an
 * end is recorded once, whatever the phase. Accepted changes run the observers, which read the new
 * state back from here. The two free functions turn the runtime's error report into the reason
 * text.
 */
#include "App/backend/BackendStatus.h"

#include "Darwin/ListenerOwner.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"

namespace tavro {
using namespace platform;

// A field that is missing or of the wrong type is left empty; only JSON that does not parse to an
// object gives nothing.
std::optional<BackendFatal> readBackendFatal(const std::string& json) {
  auto value = JSONSerialization::JSONObjectWithData(json);
  if (!value || !value->isDictionary()) return std::nullopt;
  const auto& fields = value->dictionary();
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = fields.find(name);
    if (it == fields.end() || !it->second.isString()) return std::nullopt;
    return it->second.string();
  };
  BackendFatal fatal;
  fatal.origin = text("origin").value_or("");
  fatal.message = text("message").value_or("");
  fatal.code = text("code");
  if (auto it = fields.find("port"); it != fields.end() && it->second.isInteger())
    fatal.port = static_cast<int>(it->second.integer());
  return fatal;
}

// A port conflict outranks the error itself. With port 3000, EADDRINUSE on 3000 gives "port in
// use"; on 4000, with portHeld false, it is worded as an exception or rejection.
std::string backendEndReason(const std::optional<BackendFatal>& fatal, bool portHeld, std::uint16_t port) {
  if (fatal && fatal->code == std::optional<std::string>("EADDRINUSE") && fatal->port == std::optional<int>(port))
    return kPortInUse;
  if (portHeld) return kPortInUse;
  if (!fatal) return "exit";
  if (fatal->origin == "unhandledRejection") return "unhandled rejection: " + fatal->message;
  return "uncaught exception: " + fatal->message;
}

BackendStatus& BackendStatus::shared() {
  static auto* status = new BackendStatus;
  return *status;
}

void BackendStatus::serverListening(std::uint16_t port) {
  TAVRO_ASSERT_MAIN_THREAD();
  // Servers on other ports are ignored, and a late report cannot make a failed or ended backend
  // ready.
  if (phase_ != Phase::Starting || end_ || !port_ || port != port_) return;
  // The kernel gave the backend the port, but another process may listen
  // there too (on the wildcard address, or sharing it): then the page would
  // reach either.
  if (listenerOwner(kBackendAddress, port) == ListenerOwner::AnotherProcess) return fail(kPortInUse);
  phase_ = Phase::Ready;
  changed();
}

void BackendStatus::portHeldByAnother() {
  TAVRO_ASSERT_MAIN_THREAD();
  if (phase_ == Phase::Starting) fail(kPortInUse);
}

void BackendStatus::backendEnded(BackendEnd end) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (end_) return;
  end_ = std::move(end);
  // Ending before ready also fails the phase; after Ready the phase stays, so readers must look at
  // end() first.
  if (phase_ == Phase::Starting) {
    phase_ = Phase::Failed;
    failure_ = end_->reason;
  }
  changed();
}

void BackendStatus::fail(std::string reason) {
  phase_ = Phase::Failed;
  failure_ = std::move(reason);
  changed();
}

void BackendStatus::changed() {
  // Observers get no arguments, so the fields must be set before this runs. An observer must not
  // add another from here, as growing the vector would invalidate the loop.
  for (const auto& observer : observers_) observer();
}

// Drops the observers and the expected port too.
void BackendStatus::resetForTesting() { *this = BackendStatus(); }

}  // namespace tavro
