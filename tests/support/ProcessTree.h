#pragma once
// Processes read from /proc: who descends from whom, their signal masks, and
// whether a process seen earlier is still the same one and alive. Every file
// is read the way the host reads its own (platform::readFile): a process that
// ends mid-read reads as gone, never as an exception.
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
// Every process on the machine, as /proc lists them.
std::vector<pid_t> allProcesses();
// The process group (field 5 of /proc/PID/stat); nothing once it has gone.
std::optional<pid_t> processGroupOf(pid_t pid);
// Every process below `pid` (not itself), parents before their children.
std::vector<pid_t> descendantsOf(pid_t pid);
std::vector<pid_t> threadsOf(pid_t pid);

// SigBlk, SigIgn and SigCgt of one thread, or of the process's main one.
struct SignalMasks {
  std::uint64_t blocked = 0;
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
};
std::optional<SignalMasks> signalMasks(pid_t pid, std::optional<pid_t> thread = std::nullopt);
// One line per process and per thread of it: pid, thread, name, SigBlk and
// SigIgn, for a failure to show what was seen.
std::string describeSignalMasks(const std::vector<pid_t>& processes);
// The signal's bit in a /proc signal mask.
constexpr std::uint64_t signalBit(int number) { return std::uint64_t{1} << (number - 1); }

}  // namespace tavro::testing
