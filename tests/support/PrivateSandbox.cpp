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

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

void makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail(prefix.c_str());
    if (slash == std::string::npos) return;
  }
}

// The fresh /tmp hides whatever the machine keeps there, and the tree the
// tests were built in may be there (a clone in a temporary folder): those
// folders are bound back at their own paths, from the /tmp underneath.
void mountPrivateTmpKeeping(std::vector<std::string> keep) {
  int underneath = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (underneath < 0) fail("/tmp");
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) fail("mounting /tmp");
  std::sort(keep.begin(), keep.end());
  std::string bound;
  for (const auto& path : keep) {
    if (path.rfind("/tmp/", 0) != 0) continue;
    if (!bound.empty() && path.rfind(bound + "/", 0) == 0) continue;  // inside one already bound
    makeFolders(path);
    std::string source = "/proc/self/fd/" + std::to_string(underneath) + path.substr(4);
    if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail(path.c_str());
    bound = path;
  }
  ::close(underneath);
  // A test's own temporary folders go under TMPDIR when it is set.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && std::string(tmpdir).rfind("/tmp/", 0) == 0)
    makeFolders(tmpdir);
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
  mountPrivateTmpKeeping({TAVRO_SOURCE_DIR, TAVRO_BUILD_DIR});
  bringLoopbackUp();
  ::setenv(kSandboxed, "1", 1);
  return true;
}

[[maybe_unused]] const bool entered = enterPrivateSandbox();

}  // namespace
