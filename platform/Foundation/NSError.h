/*
 * Carries a failure as plain data: a domain, a numeric code and readable text.
 */
#pragma once
#include <string>

namespace platform {

struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

}  // namespace platform
