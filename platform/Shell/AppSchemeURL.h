#pragma once
// The web application's own URL scheme: tavro-app://localhost/PATH is the file
// PATH under the resources' public/ folder. The shell loads its index; the
// desktop engine serves the scheme. Its origin is the app-bound one.
#include "WebKit/AppBoundDomains.h"

namespace platform {

inline constexpr const char* kAppScheme = kAppBoundScheme;
inline constexpr char kAppSchemeIndexURL[] = "tavro-app://localhost/index.html";

}  // namespace platform
