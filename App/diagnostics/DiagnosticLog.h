#pragma once
#include <string>

namespace tavro {

inline constexpr const char* kNodeLogFile = "tavro-node.log";
inline constexpr const char* kBackGuardLogFile = "tavro-back-guard.log";
inline constexpr const char* kPlaybackLogFile = "tavro-playback.log";
inline constexpr const char* kMemoryLogFile = "tavro-memory.log";

// Mirrors "Tavro: <message>" to the system log, then appends
// "[<date>] <message>\n" to the named file in Documents. Never fails towards
// the caller; safe from any thread.
void appendDiagnosticLine(const std::string& fileName, const std::string& message);

}  // namespace tavro
