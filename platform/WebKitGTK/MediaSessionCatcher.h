#pragma once
// The app's documents' media session, caught for the desktop's controls.
// The engine's own media session is off in the app's window (it would put a
// second player on the bus, and only after a click); a script run at document
// start in the app's documents gives the page a navigator.mediaSession of
// ours, reads the page's playback object where it has one, and posts what the
// controls show to its own channel. Commands go back through a function it
// leaves on the window.
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace platform {

inline constexpr char kMediaSessionChannel[] = "tavroMediaSession";
// Pictures the script sends at most, before base64.
inline constexpr int kMostArtworkBytes = 4 * 1024 * 1024;

// The document-start script.
std::string mediaSessionCatcherScript();
// Runs one command in the page: "play", "pause", "stop", "nexttrack",
// "previoustrack", "seekto" (details: seekTime), or "setVolume",
// "setShuffle", "setRepeat" (details: value).
std::string mediaCommandScript(const std::string& action, const Value::Dictionary& details);
// Hands files to the page as its `tavro-open` event.
std::string openFilesScript(const std::vector<std::string>& paths);

}  // namespace platform
