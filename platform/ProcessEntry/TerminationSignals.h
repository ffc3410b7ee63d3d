#pragma once
#include <functional>

namespace platform {

// The first thing the process does, before any thread exists: from here on
// interrupt, terminate and hang-up are caught (and kept until watched), a
// write to a pipe or socket whose reader has gone fails with EPIPE instead of
// ending the process, and no signal is blocked, so every thread and every
// process the host or its libraries start begins with an empty signal mask.
void catchTerminationSignals();

// Runs `onSignal` on the main queue, once, for the first signal caught since
// catchTerminationSignals, one that came before this call included.
void watchTerminationSignals(std::function<void()> onSignal);

}  // namespace platform
