#pragma once
// The backend's course as the host sees it, and what it tells its observers:
// starting until its server listens on the backend's port (ready) or the port
// turns out to be another process's (failed); ended once the runtime returns.
// Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

struct BackendEnd {
  int code = 0;
  std::string reason;  // "exit", "uncaught exception: …", "unhandled rejection: …", "port in use"
};

// Why a backend ended, from its exit code and the error that ended it, if one
// did (the runtime's "fatal" report).
struct BackendFatal {
  std::string origin;  // uncaughtException or unhandledRejection
  std::string message;
  std::optional<std::string> code;  // EADDRINUSE and the like
  std::optional<int> port;
};
std::string backendEndReason(const std::optional<BackendFatal>& fatal, bool portHeld, std::uint16_t port);
// The runtime's "fatal" report read; nothing when it is not one.
std::optional<BackendFatal> readBackendFatal(const std::string& json);

inline constexpr char kPortInUse[] = "port in use";
// The address the app's documents reach the backend at.
inline constexpr char kBackendAddress[] = "127.0.0.1";

class BackendStatus {
 public:
  enum class Phase { Starting, Ready, Failed };
  static BackendStatus& shared();

  // Where the backend is to listen; before it starts (0: not known, nothing
  // is checked).
  void expectPort(std::uint16_t port) { port_ = port; }
  std::uint16_t port() const { return port_; }

  // A server of the backend listens. Ready when it is the backend's port and
  // every listener there is this process's; failed when another process holds
  // it too.
  void serverListening(std::uint16_t port);
  // Another process holds the port (seen before the backend started).
  void portHeldByAnother();
  void backendEnded(BackendEnd end);

  Phase phase() const { return phase_; }
  // Why the backend will not be ready, once failed.
  const std::string& failure() const { return failure_; }
  const std::optional<BackendEnd>& end() const { return end_; }

  // Called after every change of phase or end.
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  void resetForTesting();

 private:
  void fail(std::string reason);
  void changed();

  std::uint16_t port_ = 0;
  Phase phase_ = Phase::Starting;
  std::string failure_;
  std::optional<BackendEnd> end_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace tavro
