#include "DesktopServices/UseDesktopServices.h"

#include <memory>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/LogindPower.h"
#include "DesktopServices/PulseAudioOutput.h"
#include "UIKit/UIApplication.h"

namespace platform {

void useDesktopServices() {
  // Both live for the process, as the session and the application do.
  UIApplication::sharedApplication().setBackgroundTaskHolder(std::make_shared<LogindPower>());
  static auto* output = new PulseAudioOutput;
  AVAudioSession::sharedInstance().setOutputCheck([] { return output->unavailableReason(); });
}

}  // namespace platform
