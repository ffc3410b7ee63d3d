#pragma once
// The desktop's media controls for the app's window: the MPRIS player,
// fed by the app's page through the engine's media session channel, its
// commands run in the page.
#include <functional>

namespace platform {

class GtkWebEngine;

// Once the engine is made; `raise` presents the window, `quit` ends the host
// as closing the window does. Stays for the process.
void startMediaControls(GtkWebEngine& engine, std::function<void()> raise, std::function<void()> quit);

}  // namespace platform
