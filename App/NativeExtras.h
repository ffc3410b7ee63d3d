#pragma once
// The native extras that attach to the web view, one row each. The delegates
// start every row, in row order, at each of the three sites below, and the
// tests of those sites read the table. Extras that attach to nothing start
// where they belong: the memory probe at scene connection, whatever
// TAVRO_NO_NATIVE says; the login at launch.
#include <array>

#include "App/guard/TavroBackGuard.h"
#include "App/playback/TavroPlaybackKeeper.h"

namespace tavro {

// A place the delegates start the extras; the guard's first line there names it.
struct NativeExtrasSite {
  const char* buildTag;
};

inline constexpr NativeExtrasSite kApplicationDidBecomeActive{"2026-10-16-night-guardA"};
inline constexpr NativeExtrasSite kSceneWillConnect{"2026-10-16-night-guardA-scene"};
inline constexpr NativeExtrasSite kSceneDidBecomeActive{"2026-10-16-night-guardA-scene-active"};

struct NativeExtraRow {
  // The word its watcher's lines name it by, and the log they go to.
  const char* attachmentWord;
  const char* logFile;
  // Starts one watcher of the extra, after whatever the extra writes first at a site.
  void (*startWatching)(const NativeExtrasSite& site);
};

inline constexpr std::array kNativeExtras{
    NativeExtraRow{TavroBackGuard::kAttachmentWord, TavroBackGuard::kLogFile,
                   [](const NativeExtrasSite& site) { TavroBackGuard::startWatching(site.buildTag); }},
    NativeExtraRow{TavroPlaybackKeeper::kAttachmentWord, TavroPlaybackKeeper::kLogFile,
                   [](const NativeExtrasSite&) { TavroPlaybackKeeper::startWatching(); }},
};

// Main thread only, as every extra's startWatching.
inline void startNativeExtras(const NativeExtrasSite& site) {
  for (const auto& extra : kNativeExtras) extra.startWatching(site);
}

}  // namespace tavro
