#pragma once
// TEMPORARY stand-in until the app scheme lands on main; replaced by it.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {
void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder);
}  // namespace platform
