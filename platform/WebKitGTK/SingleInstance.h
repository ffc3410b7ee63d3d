#pragma once
// One desktop instance per user session: the application id is claimed on
// the session bus; a later launch hands over to the running instance, which
// raises its window. Without a session bus every run stands alone.

namespace platform {

enum class InstanceClaim {
  First,       // this run holds the id; a later launch raises its window
  HandedOver,  // another instance runs and was asked to show itself
  Alone,       // no session bus: nothing to claim
};

// After openDisplay(), before anything else starts.
InstanceClaim claimSingleInstance();
// The module's form of it: true when another instance was asked to show
// itself and this run should end.
bool handOverToRunningInstance();

}  // namespace platform
