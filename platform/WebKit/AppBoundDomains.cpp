#include "WebKit/AppBoundDomains.h"

#include <string>

namespace platform {

bool isAppBoundURL(std::string_view url) {
  const std::string_view origin(kAppBoundOrigin);
  if (url.substr(0, origin.size()) != origin) return false;
  // What follows the host must end it: "tavro-app://localhost.example/" or
  // "...localhost:8080/" or "...localhost@elsewhere/" are other origins.
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace platform
