#pragma once
#include <array>
#include <string>

namespace tavro {

// The diagnostic logs in Documents. Each writer names its file by one of
// these; a new log gets a name here and a place in kDiagnosticLogFiles, which
// the README's list of logs is checked against.
inline constexpr const char* kNodeLogFile = "tavro-node.log";
inline constexpr const char* kBackGuardLogFile = "tavro-back-guard.log";
inline constexpr const char* kPlaybackLogFile = "tavro-playback.log";
inline constexpr const char* kMemoryLogFile = "tavro-memory.log";

// Every diagnostic log, in the order the README lists them.
inline constexpr std::array kDiagnosticLogFiles{kNodeLogFile, kBackGuardLogFile, kPlaybackLogFile, kMemoryLogFile};

// Mirrors "Tavro: <message>" to the system log, then appends
// "[<date>] <message>\n" to the named file in Documents. Never fails towards
// the caller; safe from any thread.
void appendDiagnosticLine(const std::string& fileName, const std::string& message);

}  // namespace tavro
