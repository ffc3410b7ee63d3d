// Linked into the tests that run the backend on its fixed port or start an X
// server: before anything else runs, the test process takes a network and a
// /tmp of its own, which everything it starts (the host, Xvfb, buses, the
// sound server) shares. Each such test then has 127.0.0.1:3213 and the X
// display numbers to itself, and they run side by side instead of in turn.
// The build links this only where the machine allows it (tests/CMakeLists.txt
// checks); elsewhere those tests take a shared lock instead.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kSandboxed[] = "TAVRO_TEST_SANDBOXED";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test sandbox: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

void writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail(path.c_str());
  ::close(fd);
}

// A new network namespace has a loopback that is down.
void bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("reading the loopback's flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("bringing the loopback up");
  ::close(fd);
}

bool enterPrivateSandbox() {
  // A test that re-runs itself (under xvfb-run) stays in its parent's sandbox,
  // where its X server is.
  if (std::getenv(kSandboxed)) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const bool root = ::geteuid() == 0;
  // Without root, a user namespace grants the right to make the other two.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) fail("unshare");
  if (!root) {
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making mounts private");
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) fail("mounting /tmp");
  bringLoopbackUp();
  ::setenv(kSandboxed, "1", 1);
  return true;
}

[[maybe_unused]] const bool entered = enterPrivateSandbox();

}  // namespace
