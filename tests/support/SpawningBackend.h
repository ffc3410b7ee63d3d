#pragma once
// Resources of a test's own whose backend starts child processes
// (`sleep 30`, through Node's child_process) and writes their pids to
// backend-children.txt in TAVRO_LOG_DIR; it listens on no port.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::testing {

std::string makeResourcesWithASpawningBackend(int children);
// The pids the backend wrote under the home, once all are there; else none.
std::vector<pid_t> backendChildren(const std::string& home, int children);

}  // namespace tavro::testing
