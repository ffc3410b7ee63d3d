#pragma once
// URLs the application hands out go to the desktop's default handler for
// their scheme (mimeapps.list's x-scheme-handler/SCHEME), as `gio open` would
// launch it.
#include <memory>

#include "UIKit/UIApplication.h"

namespace platform {

std::shared_ptr<URLOpener> makeDesktopURLOpener();

}  // namespace platform
