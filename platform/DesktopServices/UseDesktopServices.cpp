#include "DesktopServices/UseDesktopServices.h"

#include <memory>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/LogindPower.h"
#include "DesktopServices/PulseAudioOutput.h"
#include "Foundation/NeverDestroyed.h"
#include "UIKit/UIApplication.h"

namespace platform {

void useDesktopServices() {
  // Both live for the process, as the session and the application do.
  UIApplication::sharedApplication().setBackgroundTaskHolder(std::make_shared<LogindPower>());
  static NeverDestroyed<PulseAudioOutput> output;
  AVAudioSession::sharedInstance().setOutputCheck([] { return output->available(); });
}

}  // namespace platform
