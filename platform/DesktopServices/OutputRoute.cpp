/*
 * Compares two snapshots of the sound outputs and turns the difference into route-change reasons.
 * One check looks for a loss and the other for a gain, independently, so one change can give both
 * reasons, either or none. Nothing is kept between calls.
 */
#include "DesktopServices/OutputRoute.h"

#include "AVFoundation/AVAudioSession.h"

namespace platform {
namespace {

bool deviceInUseWentAway(const OutputRoute& before, const OutputRoute& after) {
  if (before.defaultDevice.empty()) return false;
  auto was = before.devices.find(before.defaultDevice);
  auto now = after.devices.find(before.defaultDevice);
  if (now == after.devices.end()) return true;
  // The port it played through: the server may already have switched away
  // from it, so look the old one up in the new state.
  if (was == before.devices.end() || was->second.activePort.empty()) return false;
  auto port = now->second.ports.find(was->second.activePort);
  if (port == now->second.ports.end()) return true;
  auto old = was->second.ports.find(was->second.activePort);
  // An old port missing from its device's list counts as usable. Unknown to No is therefore a
  // loss, while No to No is not reported again.
  bool wasUsable = old == was->second.ports.end() || old->second != PortAvailability::No;
  return wasUsable && port->second == PortAvailability::No;
}

bool newDeviceAvailable(const OutputRoute& before, const OutputRoute& after) {
  for (const auto& [name, device] : after.devices) {
    auto was = before.devices.find(name);
    if (was == before.devices.end()) return true;
    for (const auto& [port, availability] : device.ports) {
      // Only a definite Yes counts as an arrival: No to Yes is reported, but No to Unknown and
      // Unknown to Yes are not.
      if (availability != PortAvailability::Yes) continue;
      auto old = was->second.ports.find(port);
      if (old == was->second.ports.end() || old->second == PortAvailability::No) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint64_t> routeChangesBetween(const OutputRoute& before, const OutputRoute& after) {
  std::vector<std::uint64_t> reasons;
  if (deviceInUseWentAway(before, after)) reasons.push_back(AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
  if (newDeviceAvailable(before, after)) reasons.push_back(AVAudioSessionRouteChangeReasonNewDeviceAvailable);
  return reasons;
}

}  // namespace platform
