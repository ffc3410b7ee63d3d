#pragma once
// Processes read from /proc: who descends from whom, their signal masks, and
// whether a process seen earlier is still the same one and alive.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testing {

struct ProcessIdentity {
  pid_t pid = 0;
  unsigned long long startTime = 0;  // tells a reused pid apart
  bool operator==(const ProcessIdentity&) const = default;
};

std::optional<ProcessIdentity> identify(pid_t pid);
// Alive and not a zombie, and still the process identified then.
bool isAlive(const ProcessIdentity& process);
std::string commandName(pid_t pid);
// Every process below `pid` (not itself), parents before their children.
std::vector<pid_t> descendantsOf(pid_t pid);
// The blocked-signal mask (SigBlk) of one thread, or of the process's main one.
std::optional<std::uint64_t> blockedSignals(pid_t pid, std::optional<pid_t> thread = std::nullopt);
std::vector<pid_t> threadsOf(pid_t pid);
// The signal's bit in a /proc signal mask.
constexpr std::uint64_t signalBit(int number) { return std::uint64_t{1} << (number - 1); }

}  // namespace tavro::testing
