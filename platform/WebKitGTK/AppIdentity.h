#pragma once
// What the desktop knows the application by: its id (the session bus name,
// the program name and window class, the folders of its settings) and its
// name, both from the application's manifest (Foundation/AppManifest.h).
#include <string>

#include "Foundation/AppManifest.h"

namespace platform {

inline const std::string& applicationId() { return appManifest().id; }
inline const std::string& applicationName() { return appManifest().name; }

}  // namespace platform
