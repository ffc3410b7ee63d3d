#pragma once
// The desktop's own services behind the audio session and background tasks:
// the sound server decides whether the session can play and reports route
// changes and resets; logind holds sleep off for a background task and
// reports sleep and wake as interruptions. Called once, on the main thread,
// before the application launches; without it only the device console's
// commands drive all of this. Those commands (events, expiry, and the
// simulated failures and refusal) keep working on top.
namespace platform {

void useDesktopServices();

}  // namespace platform
