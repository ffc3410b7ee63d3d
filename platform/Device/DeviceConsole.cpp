/*
 * Ignores its streams and callback and returns at once.
 */
#include "Device/DeviceConsole.h"

#include <istream>
#include <ostream>

namespace platform {

void startDeviceConsole(std::istream&, std::ostream&, std::function<void()>) {}

}  // namespace platform
