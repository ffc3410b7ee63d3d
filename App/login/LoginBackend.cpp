#include "App/login/LoginBackend.h"

namespace tavro {

LoginBackend LoginBackend::fixed() { return {"127.0.0.1", 3213}; }

std::string LoginBackend::hostAndPort() const { return address + ":" + std::to_string(port); }

std::string LoginBackend::flagURL() const { return "http://" + hostAndPort() + "/__qishui-open-flag"; }

std::string LoginBackend::loginPageURL() const { return "http://" + hostAndPort() + "/qishui-login/login.html"; }

}  // namespace tavro
