#pragma once
// A private system bus of the test's own (dbus-daemon with a configuration
// file written here) with python3-dbusmock's logind on it; both stopped by
// their process ids.
#include <string>
#include <vector>

#include "tests/support/SandboxProcess.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tavro::testing {

struct Inhibitor {
  std::string what, who, why, mode;
  bool operator==(const Inhibitor&) const = default;
};

class LogindMock {
 public:
  // Starts both and waits until logind answers; `ok()` says whether it did.
  LogindMock();
  ~LogindMock();
  bool ok() const { return ok_; }
  // DBUS_SYSTEM_BUS_ADDRESS for a client.
  std::string address() const { return "unix:path=" + dir_ + "/system_bus_socket"; }
  std::vector<std::string> clientEnvironment() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + address()}; }

  // What logind holds now; empty when it cannot be asked.
  std::vector<Inhibitor> inhibitors();
  // logind says the machine is about to sleep (true) or has woken (false).
  bool emitPrepareForSleep(bool goingToSleep);

 private:
  std::string dir_;
  SandboxProcess bus_, logind_;
  GDBusConnection* client_ = nullptr;
  bool ok_ = false;
};

}  // namespace tavro::testing
