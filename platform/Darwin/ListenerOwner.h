#pragma once
// Who holds a local TCP listener: lets a process tell its own servers from
// another local process that took their port first.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace platform {

enum class ListenerOwner {
  Nobody,          // nothing listens there
  ThisProcess,     // every listener a connection there could reach is ours
  AnotherProcess,  // at least one of them belongs to some other process
  Unknown,         // the system's socket tables could not be read
};

// address: an IPv4 or IPv6 literal such as "127.0.0.1". A listener on the
// wildcard address of the family (or on IPv6's, which also takes IPv4) counts,
// since a connection to the address could reach it. Any thread.
ListenerOwner listenerOwner(const std::string& address, std::uint16_t port);

namespace ListenerOwnership {
// The inodes of the listening sockets in a /proc/net/tcp or /proc/net/tcp6
// text that a connection to address:port could reach; nothing when the address
// is no literal. Exposed for tests.
std::optional<std::set<unsigned long>> reachableListeners(const std::string& procNetTcp, bool ipv6Table,
                                                          const std::string& address, std::uint16_t port);
// Tests: every query answers this while set.
void setAnswerForTesting(std::optional<ListenerOwner> answer);
}  // namespace ListenerOwnership

}  // namespace platform
