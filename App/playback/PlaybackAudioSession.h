#pragma once
#include <optional>

#include "Foundation/NSError.h"

namespace tavro {

// Category playback, mode default, no options, then active: what the host
// asks of the audio session at launch, after an interruption and after a
// media-services reset. The error of the step that failed, if one did; the
// caller says where it goes. Safe from any thread.
std::optional<platform::NSError> activatePlaybackAudioSession();

}  // namespace tavro
