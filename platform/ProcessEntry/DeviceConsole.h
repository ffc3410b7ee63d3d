#pragma once
#include <functional>
#include <iosfwd>

namespace platform {

// Reads device commands line by line on a thread of its own and carries each
// out on the main queue; `quit` or the end of input calls `quit`.
void startDeviceConsole(std::istream& in, std::ostream& out, std::function<void()> quit);

}  // namespace platform
