#pragma once
// What only a simulation does: making the platform's calls fail as a real
// device's sometimes do. The console's `audio fail`, `memory fail` and
// `task refuse`, and tests; on the desktop they apply on top of the real
// services.
#include <optional>
#include <string>

namespace platform {

struct SimulatedFailures {
  // Audio-session category and activation calls fail with this description
  // (nothing: they succeed again).
  static void setAudioFailure(std::optional<std::string> description);
  static void setFootprintQueryFails(bool fails);
  static void setBackgroundTasksRefused(bool refused);
};

}  // namespace platform
