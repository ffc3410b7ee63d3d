#pragma once
// The main run loop on GLib's default main context: the desktop's widgets and
// web views need that context running, so our timers and posted blocks become
// one GLib source on it instead of a loop of their own.

namespace platform {

// Makes RunLoop::main() run and stop through GLib's default main context.
// Call on the main thread before the run loop runs.
void driveMainRunLoopWithGLib();

}  // namespace platform
