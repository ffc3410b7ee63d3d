#pragma once
// Where the login finds the backend's flag and login page: the loopback port
// the app declares for its backend; tests point the login at a server of
// their own.
#include <cstdint>
#include <string>

namespace tavro {

struct LoginBackend {
  std::string address;
  std::uint16_t port = 0;

  // 127.0.0.1 and the backend port the app declares (3213 unless it says otherwise),
  // where the backend the host runs listens.
  static LoginBackend ofTheApp();

  // "<address>:<port>", as log lines name it.
  std::string hostAndPort() const;
  std::string flagURL() const;
  std::string loginPageURL() const;
};

}  // namespace tavro
