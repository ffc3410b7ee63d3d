#include "Darwin/ListenerOwner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "Foundation/FileManager.h"

namespace platform {
namespace {

std::mutex answerMutex;
std::optional<ListenerOwner> fixedAnswer;  // guarded by answerMutex

using Address6 = std::array<unsigned char, 16>;

constexpr Address6 kAny6{};

// A connection to the target may reach a listener on one of these.
struct Reachable {
  std::optional<std::uint32_t> ipv4;  // as the kernel prints it: the address's bytes read natively
  Address6 ipv6{};
};

std::optional<Reachable> reachableFrom(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  Reachable out;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    out.ipv4 = v4.s_addr;
    // An IPv6 socket takes IPv4 connections under the mapped address.
    out.ipv6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(out.ipv6.data() + 12, &v4.s_addr, 4);
    return out;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(out.ipv6.data(), &v6, 16);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::uint32_t mapped = 0;
      std::memcpy(&mapped, out.ipv6.data() + 12, 4);
      out.ipv4 = mapped;
    }
    return out;
  }
  return std::nullopt;
}

bool parseHex32(const std::string& text, std::size_t at, std::uint32_t& value) {
  if (at + 8 > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else return false;
    value = value << 4 | digit;
  }
  return true;
}

// "0100007F:0C8D" or 32 hex digits and a port. The kernel prints each 32-bit
// word of the address as a native integer, so the bytes come back by copying.
bool parseLocal(const std::string& text, bool ipv6, Address6& address, std::uint32_t& ipv4, unsigned& port) {
  const std::size_t digits = ipv6 ? 32 : 8;
  if (text.size() != digits + 5 || text[digits] != ':') return false;
  for (std::size_t word = 0; word < digits / 8; ++word) {
    std::uint32_t value = 0;
    if (!parseHex32(text, word * 8, value)) return false;
    if (ipv6) std::memcpy(address.data() + word * 4, &value, 4);
    else ipv4 = value;
  }
  std::uint32_t portWord = 0;
  if (!parseHex32("0000" + text.substr(digits + 1), 0, portWord)) return false;
  port = portWord;
  return true;
}

std::set<unsigned long> ownSocketInodes() {
  std::set<unsigned long> inodes;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return inodes;
  const int dirFd = ::dirfd(fds);
  while (auto* entry = ::readdir(fds)) {
    char target[64];
    const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    char close = 0;
    if (std::sscanf(target, "socket:[%lu%c", &inode, &close) == 2 && close == ']') inodes.insert(inode);
  }
  ::closedir(fds);
  return inodes;
}

}  // namespace

namespace ListenerOwnership {

std::optional<std::set<unsigned long>> reachableListeners(const std::string& procNetTcp, bool ipv6Table,
                                                          const std::string& address, std::uint16_t port) {
  const auto target = reachableFrom(address);
  if (!target) return std::nullopt;
  std::set<unsigned long> inodes;
  std::istringstream lines(procNetTcp);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != "0A") continue;  // TCP_LISTEN
    Address6 local6{};
    std::uint32_t local4 = 0;
    unsigned localPort = 0;
    if (!parseLocal(local, ipv6Table, local6, local4, localPort) || localPort != port) continue;
    const bool reaches = ipv6Table ? (local6 == kAny6 || local6 == target->ipv6)
                                   : (target->ipv4 && (local4 == 0 || local4 == *target->ipv4));
    if (reaches) inodes.insert(inode);
  }
  return inodes;
}

void setAnswerForTesting(std::optional<ListenerOwner> answer) {
  std::lock_guard lock(answerMutex);
  fixedAnswer = answer;
}

}  // namespace ListenerOwnership

ListenerOwner listenerOwner(const std::string& address, std::uint16_t port) {
  {
    std::lock_guard lock(answerMutex);
    if (fixedAnswer) return *fixedAnswer;
  }
  // This process's own network namespace, the one its connections go through.
  const auto tcp = readFile("/proc/self/net/tcp");
  if (!tcp) return ListenerOwner::Unknown;
  auto listeners = ListenerOwnership::reachableListeners(*tcp, false, address, port);
  if (!listeners) return ListenerOwner::Unknown;
  // Missing when the kernel has no IPv6: then there are no IPv6 listeners.
  if (const auto tcp6 = readFile("/proc/self/net/tcp6")) {
    auto more = ListenerOwnership::reachableListeners(*tcp6, true, address, port);
    if (more) listeners->merge(*more);
  }
  if (listeners->empty()) return ListenerOwner::Nobody;
  // Read after the tables, so a listener of ours is never missed for being new.
  const auto own = ownSocketInodes();
  for (const auto inode : *listeners)
    if (!own.count(inode)) return ListenerOwner::AnotherProcess;
  return ListenerOwner::ThisProcess;
}

}  // namespace platform
