/*
 * Judges the body's encoding first, then searches it case-sensitively, so an empty body reads
 * false.
 */
#include "App/login/LoginFlagBody.h"

#include "Foundation/UTF8.h"

namespace tavro {

bool flagReadsTrue(const std::string& body) {
  const bool wellFormed =
      body.size() >= kFlagBodyLimit ? platform::isWellFormedUTF8Prefix(body) : platform::isWellFormedUTF8(body);
  return wellFormed && body.find("true") != std::string::npos;
}

}  // namespace tavro
