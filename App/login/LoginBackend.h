#pragma once
// Where the login finds the backend's flag and login page. The host always
// uses the fixed loopback port; tests point the login at a server of their own.
#include <cstdint>
#include <string>

namespace tavro {

struct LoginBackend {
  std::string address;
  std::uint16_t port = 0;

  // 127.0.0.1:3213, where the backend the host runs listens.
  static LoginBackend fixed();

  // "<address>:<port>", as log lines name it.
  std::string hostAndPort() const;
  std::string flagURL() const;
  std::string loginPageURL() const;
};

}  // namespace tavro
