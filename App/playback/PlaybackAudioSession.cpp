/*
 * Sets the shared session's category first and activates it only if that succeeded, so the error
 * returned is the first failure.
 */
#include "App/playback/PlaybackAudioSession.h"

#include "AVFoundation/AVAudioSession.h"

namespace tavro {
using namespace platform;

std::optional<NSError> activatePlaybackAudioSession() {
  auto& session = AVAudioSession::sharedInstance();
  auto error = session.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault, 0);
  if (!error) error = session.setActive(true, 0);
  return error;
}

}  // namespace tavro
