#pragma once

namespace platform {

// Sends SIGTERM to every living descendant of this process (the web engine's
// processes, the backend's child processes, whatever they started), so that
// none outlives the host.
void terminateDescendants();

}  // namespace platform
