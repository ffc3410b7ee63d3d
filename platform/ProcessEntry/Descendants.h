#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// Sends SIGTERM to every living descendant of this process (the web engine's
// processes, the backend's child processes, whatever they started), so that
// none outlives the host.
void terminateDescendants();

// The parent named in a /proc/PID/stat file, or 0 where there is none to read:
// the process may end between the directory listing and the read, and its
// file then fails to read.
pid_t parentInStatFile(const std::string& path);

}  // namespace platform
