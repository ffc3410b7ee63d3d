/*
 * Turns the port declared in the app's bundle into a loopback address, from which the log name and
 * both URLs are joined.
 */
#include "App/login/LoginBackend.h"

#include "Foundation/FileManager.h"

namespace tavro {
using namespace platform;

LoginBackend LoginBackend::ofTheApp() {
  // The platform declares the port for every app, its default included.
  auto port = Bundle::mainBundle().objectForInfoDictionaryKey("TavroBackendPort");
  // The range is checked before the narrowing cast, which would turn 65537 into 1; a missing or
  // rejected value gives port 0.
  bool declared = port && port->isInteger() && port->integer() > 0 && port->integer() <= 65535;
  return {"127.0.0.1", declared ? static_cast<std::uint16_t>(port->integer()) : std::uint16_t(0)};
}

std::string LoginBackend::hostAndPort() const { return address + ":" + std::to_string(port); }

std::string LoginBackend::flagURL() const { return "http://" + hostAndPort() + "/__qishui-open-flag"; }

std::string LoginBackend::loginPageURL() const { return "http://" + hostAndPort() + "/qishui-login/login.html"; }

}  // namespace tavro
