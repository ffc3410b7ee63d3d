#pragma once
#include <optional>
#include <string>

namespace platform {

// Runs the application: catches the termination signals first, then reads
// the stand-in's options, launches the delegate of the named class and runs
// the main loop. Does not return; the process ends with status 0 after the
// will-terminate event (an interrupt, terminate or hang-up signal, even one
// that came during the launch, or `quit` on the device console), or 2 on a
// bad option.
int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName);

// Ends the host as a quit does (will-terminate, descendants ended) and then
// starts it again in this process, from its own executable with the
// arguments it was started with. Main thread, once UIApplicationMain runs.
void restartHost();

}  // namespace platform
