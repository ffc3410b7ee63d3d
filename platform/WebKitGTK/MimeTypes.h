#pragma once
// The content type a file of the web application is served with.
#include <string>

namespace platform {

// From the file name, by the desktop's shared MIME database (GIO's guess), so
// that audio, video, image and font types are the system's; text types carry
// charset=utf-8, and a name the database does not know is
// application/octet-stream.
std::string mimeTypeForPath(const std::string& path);

}  // namespace platform
