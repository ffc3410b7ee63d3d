#pragma once
// Where nobody listens, GTK's accessibility bridge and the web engine would
// each ask the session bus for an accessibility bus, which starts one, and
// the web process then starts the accessibility registry on it: three more
// processes, and the engine waits for them on its way to the first load.

namespace platform {

// Before the toolkit starts: leaves the bridge out (NO_AT_BRIDGE=1) and gives
// the engine an address where nothing listens (its web process says once that
// it cannot connect). A bus already running, or the user's own NO_AT_BRIDGE or
// AT_SPI_BUS_ADDRESS, leaves everything as it is.
void leaveAccessibilityOffWhereNobodyListens();

}  // namespace platform
