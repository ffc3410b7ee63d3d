#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Device/SimulatedDevice.h"

namespace platform {

struct HostOptions {
  std::string resources;
  std::string home;
  bool console = false;
  LifecycleDelivery lifecycle = LifecycleDelivery::Both;
  bool help = false;
  bool version = false;
};

// Parses the command line; nullopt (with `error` set) on an unknown option or
// a missing value. Defaults: the bundled example beside the executable, and
// $XDG_DATA_HOME/tavro or ~/.local/share/tavro.
std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& arguments, std::string& error);
std::string hostUsage();

}  // namespace platform
