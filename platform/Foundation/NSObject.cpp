/*
 * Builds an object's short class name from its run-time type, and the default description from
 * that name and the object's address.
 */
#include "Foundation/NSObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace platform {

std::string demangledClassName(const std::type_info& type) {
  int status = 0;
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && raw) ? raw : type.name();
  std::free(raw);
  // Drop namespaces and template arguments' qualification: "a::b::Name" -> "Name".
  auto templ = name.find('<');
  // Searching only before the first '<' keeps a "::" inside template arguments from being taken as
  // the cut: "a::Box<b::Item>" becomes "Box<b::Item>".
  auto cut = name.rfind("::", templ == std::string::npos ? std::string::npos : templ);
  if (cut != std::string::npos) name = name.substr(cut + 2);
  return name;
}

std::string NSObject::debugDescription() const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
  std::string text(1, '<');
  text += className();
  text += buffer;
  return text;
}

}  // namespace platform
