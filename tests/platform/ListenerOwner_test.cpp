/*
 * Checks how the holder of a listening port is told apart: this process, another one, or nobody.
 * One test feeds made-up kernel tables to the parser, with tableLine and kernelHex writing lines
 * in the kernel's format. The others open real listeners on ports the kernel picks and ask
 * listenerOwner about them. A listener becomes another process's by a fork, after which the parent
 * closes its own descriptor. A fixed answer set for testing stays in force until it is cleared, so
 * the test that sets one also takes it back.
 */
#include "Darwin/ListenerOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

// An address as the kernel prints it in /proc/net/tcp: each 32-bit word of it
// as a native integer in hex.
std::string kernelHex(const std::string& address) {
  // Sixteen bytes hold an address of either family; IPv4 fills only the first four.
  unsigned char bytes[16] = {};
  const bool v6 = address.find(':') != std::string::npos;
  EXPECT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes), 1) << address;
  std::string out;
  for (int word = 0; word < (v6 ? 4 : 1); ++word) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + word * 4, 4);
    // Eight hex digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    out += text;
  }
  return out;
}

std::string tableLine(int slot, const std::string& address, unsigned port, const std::string& state,
                      unsigned long inode) {
  char text[256];
  // The port is written in hex, so 3213 appears as 0C8D. The remote address is all zeros, as wide
  // as the local one: 32 digits for IPv6, 8 for IPv4.
  std::snprintf(text, sizeof text,
                "%4d: %s:%04X %s:0000 %s 00000000:00000000 00:00000000 00000000  1000        0 %lu 1 "
                "0000000000000000 100 0 0 10 0",
                slot, kernelHex(address).c_str(), port,
                std::string(address.find(':') != std::string::npos ? 32 : 8, '0').c_str(), state.c_str(), inode);
  return text;
}

TEST(ListenerOwnership, ReadsTheListenersAConnectionCouldReachFromTheKernelTables) {
  const std::string titles = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  std::string tcp = titles;
  // State 0A is a listening socket and 01 an established connection. Each line has an inode of its
  // own, so the resulting set shows exactly which lines were accepted.
  tcp += tableLine(0, "127.0.0.1", 3213, "0A", 11) + "\n";
  tcp += tableLine(1, "0.0.0.0", 3213, "0A", 12) + "\n";   // the wildcard takes loopback too
  tcp += tableLine(2, "127.0.0.1", 3213, "01", 13) + "\n";  // a connection, not a listener
  tcp += tableLine(3, "127.0.0.2", 3213, "0A", 14) + "\n";
  tcp += tableLine(4, "127.0.0.1", 3214, "0A", 15) + "\n";
  tcp += "garbage that is no table line\n";
  std::string tcp6 = titles;
  tcp6 += tableLine(0, "::", 3213, "0A", 21) + "\n";  // dual-stack wildcard
  tcp6 += tableLine(1, "::ffff:127.0.0.1", 3213, "0A", 22) + "\n";
  tcp6 += tableLine(2, "::1", 3213, "0A", 23) + "\n";
  tcp6 += tableLine(3, "::1", 3214, "0A", 24) + "\n";

  using Inodes = std::set<unsigned long>;
  // No value means the address could not be read as a literal; an empty set means it could, but no
  // listener in the table would take the connection.
  struct Case {
    std::string table;
    bool ipv6Table;
    std::string address;
    std::optional<Inodes> inodes;
  };
  const std::vector<Case> cases = {
      {tcp, false, "127.0.0.1", Inodes{11, 12}},
      {tcp6, true, "127.0.0.1", Inodes{21, 22}},
      {tcp, false, "::1", Inodes{}},  // an IPv4 socket never takes IPv6
      {tcp6, true, "::1", Inodes{21, 23}},
      {tcp, false, "::ffff:127.0.0.1", Inodes{11, 12}},
      {tcp, false, "localhost", std::nullopt},  // only literals: a name would need resolving
      {titles, false, "127.0.0.1", Inodes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + (c.ipv6Table ? " in tcp6" : " in tcp"));
    EXPECT_EQ(ListenerOwnership::reachableListeners(c.table, c.ipv6Table, c.address, 3213), c.inodes);
  }
}

// A listening socket on 127.0.0.1 or the wildcard address; port 0 picks one.
int listenOn(const char* address, std::uint16_t port, bool reusePort = false) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Has to be set before bind, and on every socket that is to share the port; otherwise the second
  // bind fails because the address is in use.
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address, &where.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  // After a bind to port 0 this is how the port the kernel picked is learned. It comes in network
  // byte order.
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

// Hands a listening socket to a child process of its own and lets go of it
// here; the child only holds it until it is killed.
class OtherHolder {
 public:
  explicit OtherHolder(int fd) {
    pid_ = fork();
    // The child inherits the descriptor and never leaves this loop, so it runs none of the test
    // code that follows and no destructors.
    if (pid_ == 0) {
      for (;;) pause();
    }
    // Only after the fork: closed earlier, the socket would be gone before the child could inherit
    // it. From here on the child alone keeps it listening.
    close(fd);
  }
  ~OtherHolder() {
    // The child never exits by itself. Waiting for it afterwards reaps it and ensures that its
    // socket is closed when the destructor returns.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TEST(ListenerOwnership, TellsThisProcessesListenerFromAnotherProcesses) {
  const int ours = listenOn("127.0.0.1", 0);
  const auto ourPort = portOf(ours);
  EXPECT_EQ(listenerOwner("127.0.0.1", ourPort), ListenerOwner::ThisProcess);
  close(ours);
  // With the only descriptor closed, the same port has no listener any more.
  EXPECT_EQ(listenerOwner("127.0.0.1", ourPort), ListenerOwner::Nobody);

  const int theirs = listenOn("127.0.0.1", 0);
  const auto theirPort = portOf(theirs);
  OtherHolder holder(theirs);
  EXPECT_EQ(listenerOwner("127.0.0.1", theirPort), ListenerOwner::AnotherProcess);

  const int wildcard = listenOn("0.0.0.0", 0);
  const auto wildcardPort = portOf(wildcard);
  OtherHolder wildcardHolder(wildcard);
  EXPECT_EQ(listenerOwner("127.0.0.1", wildcardPort), ListenerOwner::AnotherProcess)
      << "a wildcard listener takes loopback connections too";
}

TEST(ListenerOwnership, ASharedPortIsOursOnlyIfEveryListenerOnItIs) {
  // With SO_REUSEPORT the kernel spreads connections over every listener.
  const int theirs = listenOn("127.0.0.1", 0, true);
  const auto port = portOf(theirs);
  OtherHolder holder(theirs);
  // Opened after the fork on purpose of order: the child holds only the first socket, so this one
  // belongs to this process alone.
  const int ours = listenOn("127.0.0.1", port, true);
  // A connection could land on either listener, so a single foreign one outweighs our own.
  EXPECT_EQ(listenerOwner("127.0.0.1", port), ListenerOwner::AnotherProcess);
  close(ours);
}

TEST(ListenerOwnership, AFixedAnswerStandsInForTheSystem) {
  ListenerOwnership::setAnswerForTesting(ListenerOwner::AnotherProcess);
  // A real listener of this process, so the true answer differs from the fixed one and the two
  // cannot be mistaken for each other.
  const int ours = listenOn("127.0.0.1", 0);
  EXPECT_EQ(listenerOwner("127.0.0.1", portOf(ours)), ListenerOwner::AnotherProcess);
  ListenerOwnership::setAnswerForTesting(std::nullopt);
  EXPECT_EQ(listenerOwner("127.0.0.1", portOf(ours)), ListenerOwner::ThisProcess);
  close(ours);
}

}  // namespace
}  // namespace platform
