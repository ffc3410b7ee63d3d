#pragma once
#include <string>
#include <vector>

namespace platform {

// The system log: one whole line per call on standard error, never torn by
// another thread's line whatever its length. The message is
// printed as given; nothing in it is read as a format.
void NSLog(const std::string& message);

namespace SystemLog {
// Tests keep a copy of every line from now on.
void startCaptureForTesting();
std::vector<std::string> capturedForTesting();
}  // namespace SystemLog

}  // namespace platform
