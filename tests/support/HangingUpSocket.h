#pragma once
// A Unix socket that takes every connection and hangs up on it at once,
// noting when: put where a stopped server listened, it counts a client's
// attempts to reach the server again, so a test can wait for them instead of
// watching a quiet window of its own length.
//
//   server.stop();
//   HangingUpSocket gone(server.socketPath());
//   double from = HangingUpSocket::now();
//   eventually([&] { return gone.attempts(from).size() >= 3; }, 20);
//
// Whatever is at the path is replaced; the socket file goes with the object.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::testing {

class HangingUpSocket {
 public:
  explicit HangingUpSocket(std::string path);
  ~HangingUpSocket();
  HangingUpSocket(const HangingUpSocket&) = delete;
  HangingUpSocket& operator=(const HangingUpSocket&) = delete;

  bool ok() const { return listener_ >= 0; }

  // When each connection was taken (on now()'s clock): after the client
  // asked and before it was hung up on, so the time from one to the next is
  // at least the client's wait between them. `since`: only those after it.
  std::vector<double> attempts(double since = 0) const;
  static double now();  // seconds on the steady clock

 private:
  void serve();
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<double> attempts_;
  std::thread thread_;
};

}  // namespace tavro::testing
