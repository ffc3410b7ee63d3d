#pragma once
// One desktop instance per user session: the application id is claimed on
// the session bus; a later launch hands over to the running instance, which
// raises its window. Without a session bus every run stands alone.

#include <string>
#include <vector>

namespace platform {

enum class InstanceClaim {
  First,       // this run holds the id; a later launch raises its window
  HandedOver,  // another instance runs and was asked to show itself
  Alone,       // no session bus: nothing to claim
};

// After openDisplay(), before anything else starts. A later launch hands its
// files (absolute paths) over with it; the running instance gives them to
// its page and raises its window.
InstanceClaim claimSingleInstance(const std::vector<std::string>& files = {});
// The module's form of it: true when another instance was asked to show
// itself (and open the files) and this run should end.
bool handOverToRunningInstance(const std::vector<std::string>& files);

// Whether this session has a bus to talk to (GLib would otherwise start one
// of its own, and leave it running).
bool sessionBusConfigured();

}  // namespace platform
