#pragma once
// What the sound server plays to, and which route changes a change of it
// means. Kept apart from the server connection so the decision can be
// checked with outputs no test server can produce (ports that come and go).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

enum class PortAvailability { Unknown, No, Yes };

struct OutputDevice {
  std::string activePort;                          // "" for a device without ports
  std::map<std::string, PortAvailability> ports;  // by port name
};

struct OutputRoute {
  std::string defaultDevice;                       // "" when the server has none
  std::map<std::string, OutputDevice> devices;     // by device (sink) name
};

// The route-change reasons (AVAudioSessionRouteChangeReason values) that going
// from `before` to `after` posts, "old device unavailable" first: the device in
// use went away, or the port it played through became unavailable (headphones
// pulled, a headset disconnected); "new device available" when a device
// appeared or one of its ports became available.
std::vector<std::uint64_t> routeChangesBetween(const OutputRoute& before, const OutputRoute& after);

}  // namespace platform
