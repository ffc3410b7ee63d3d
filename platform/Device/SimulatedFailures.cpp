/*
 * Hands each simulated failure to the audio session, the memory figures or the application, whose
 * own calls then act on it; no setting is stored here.
 */
#include "Device/SimulatedFailures.h"

#include "AVFoundation/AVAudioSession.h"
#include "Darwin/Memory.h"
#include "UIKit/UIApplication.h"

namespace platform {

void SimulatedFailures::setAudioFailure(std::optional<std::string> description) {
  AVAudioSession::sharedInstance().setFailure(std::move(description));
}
void SimulatedFailures::setFootprintQueryFails(bool fails) { MemoryFigures::setFootprintQueryFails(fails); }
void SimulatedFailures::setBackgroundTasksRefused(bool refused) {
  UIApplication::sharedApplication().setRefusesBackgroundTasks(refused);
}

}  // namespace platform
