/*
 * Accepts on a Unix socket from a thread of its own, closes each connection and notes the time it
 * was taken. The constructor makes the pipe, the listening socket and the thread in that order and
 * stops at the first failure, which leaves ok() false. The destructor writes to the pipe to end
 * the thread and joins it before closing the descriptors it polls.
 */
#include "tests/support/HangingUpSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tavro::testing {
double HangingUpSocket::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HangingUpSocket::HangingUpSocket(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly shorter than the field, so the null fits too: 108 bytes on Linux hold a path of 107.
  if (path_.size() >= sizeof address.sun_path || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // Set before the thread starts, because serve() reads it without the lock.
  listener_ = fd;
  thread_ = std::thread([this] { serve(); });
}

HangingUpSocket::~HangingUpSocket() {
  if (thread_.joinable()) {
    char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void HangingUpSocket::serve() {
  for (;;) {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waiting[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    double taken = now();
    ::close(client);
    std::lock_guard lock(mutex_);
    attempts_.push_back(taken);
  }
}

std::vector<double> HangingUpSocket::attempts(double since) const {
  std::lock_guard lock(mutex_);
  std::vector<double> after;
  for (double at : attempts_)
    if (at > since) after.push_back(at);
  return after;
}

}  // namespace tavro::testing
