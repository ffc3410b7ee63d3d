#pragma once
// Where the application lives: its home folder (Documents, Library) and its
// resources. Set once at start by the host, or by a test.
#include <optional>
#include <string>

namespace platform {

struct ApplicationPaths {
  std::string home;       // created if missing; Documents is created inside it
  std::string resources;  // the main bundle's resources; absent if missing
};

void configureApplication(const ApplicationPaths& paths);
const ApplicationPaths& applicationPaths();

// This process's executable, as the kernel names it; empty when unknown. What
// ships beside it (the desktop module, resources) is found from there.
std::string executablePath();

}  // namespace platform
