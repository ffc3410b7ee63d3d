#pragma once
#include <functional>

namespace platform {

// Interrupt, terminate and hang-up run `onSignal` on the main queue, once.
// No signal is held blocked in any thread, so every process the host or its
// libraries start begins with an empty signal mask. A write to a pipe or
// socket whose reader has gone fails with EPIPE instead of ending the process.
// Call before any thread of the host's own exists.
void watchTerminationSignals(std::function<void()> onSignal);

}  // namespace platform
