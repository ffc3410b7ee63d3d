/*
 * Answers how much memory the process uses and how much it may still take, by parsing kernel text.
 * The footprint comes from two fields of /proc/self/status. The room left comes from
 * /proc/self/cgroup, whose lines name cgroups: a memory cgroup is followed up to the root and the
 * smallest limit minus usage wins. Unreadable or unparsable text yields no figure, which the
 * available-memory query reports as 0.
 */
#include "Darwin/Memory.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "Foundation/FileManager.h"

namespace platform {
namespace {
std::atomic<bool> footprintFails{false};

std::optional<std::uint64_t> statusField(const std::string& status, const std::string& field) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the whole field name match, not just its start. A line such as "RssAnon:
    // 2048 kB" gives 2048 * 1024 = 2097152 bytes.
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::uint64_t kib = 0;
    std::string unit;
    if (!(value >> kib >> unit) || unit != "kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parseNumber(const std::string& text) {
  // Digits only, because extracting into an unsigned type would accept "-1" and wrap it. A number
  // too large for 64 bits fails the extraction below and also gives nothing.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::istringstream in(text);
  std::uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Keeps "no limit" apart from "limit reached", which both come to 0 bytes: tightestRoom must skip
// the first and count the second.
struct Room {
  bool limited;
  std::uint64_t bytes;
};

std::optional<Room> roomOf(const std::string& limitText, const std::string& usageText) {
  auto limitTrimmed = trim(limitText);
  if (limitTrimmed == "max") return Room{false, 0};
  auto limit = parseNumber(limitTrimmed);
  auto usage = parseNumber(trim(usageText));
  if (!limit || !usage) return std::nullopt;
  // cgroup v1 writes "no limit" as a huge page-aligned number.
  if (*limit >= (std::uint64_t{1} << 62)) return Room{false, 0};
  // Usage can exceed the limit, and the unsigned subtraction would then wrap: limit 100 with usage
  // 150 gives 0, not a huge number.
  return Room{true, *limit > *usage ? *limit - *usage : 0};
}

// The least room left from the cgroup at `path` up to the hierarchy's root.
// Walking up also covers a container whose mount shows its own cgroup at the
// root while /proc/self/cgroup names the host's path for it.
std::optional<std::uint64_t> tightestRoom(const std::string& mount, std::string path, const std::string& limitFile,
                                          const std::string& usageFile) {
  if (path.empty() || path.front() != '/') path.assign(1, '/');
  std::optional<std::uint64_t> tightest;
  for (;;) {
    std::string dir = mount + (path == "/" ? "" : path);
    auto limit = readFile(dir + "/" + limitFile);
    auto usage = readFile(dir + "/" + usageFile);
    // A level without both files, or whose text does not parse, is passed over and the walk goes
    // on to its parent.
    if (limit && usage)
      if (auto room = roomOf(*limit, *usage); room && room->limited)
        tightest = tightest ? std::min(*tightest, room->bytes) : room->bytes;
    if (path == "/") break;
    auto slash = path.rfind('/');
    // "/a/b" becomes "/a", then "/", which is examined last and ends the loop.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
}
}  // namespace

namespace MemoryFigures {
std::optional<std::uint64_t> footprintFromStatus(const std::string& procStatus) {
  auto anon = statusField(procStatus, "RssAnon");
  auto shmem = statusField(procStatus, "RssShmem");
  if (!anon || !shmem) return std::nullopt;
  return *anon + *shmem;
}

std::optional<std::uint64_t> availableFromLimit(const std::string& limitText, const std::string& usageText) {
  auto room = roomOf(limitText, usageText);
  if (!room) return std::nullopt;
  return room->bytes;
}

std::uint64_t availableFromCgroups(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
  std::istringstream in(procSelfCgroup);
  std::string line;
  std::optional<std::uint64_t> tightest;
  while (std::getline(in, line)) {
    // v2: "0::/path"; v1: "N:memory:/path" (the controller list may hold several names).
    auto first = line.find(':');
    if (first == std::string::npos) continue;
    auto second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string id = line.substr(0, first);
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::optional<std::uint64_t> room;
    if (id == "0" && controllers.empty()) {
      room = tightestRoom(cgroupRoot, path, "memory.max", "memory.current");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      // Reached when "memory" is a whole name in the list, as in "cpu,memory"; v1 mounts that
      // controller in a directory of its own.
      room = tightestRoom(cgroupRoot + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes");
    }
    if (room) tightest = tightest ? std::min(*tightest, *room) : *room;
  }
  return tightest.value_or(0);
}

void setFootprintQueryFails(bool fails) { footprintFails = fails; }
}  // namespace MemoryFigures

bool task_info_vm(task_vm_info& info) {
  if (footprintFails) return false;
  auto status = readFile("/proc/self/status");
  if (!status) return false;
  auto footprint = MemoryFigures::footprintFromStatus(*status);
  if (!footprint) return false;
  info.phys_footprint = *footprint;
  return true;
}

std::size_t os_proc_available_memory() {
  auto cgroups = readFile("/proc/self/cgroup");
  if (!cgroups) return 0;
  return static_cast<std::size_t>(MemoryFigures::availableFromCgroups(*cgroups, "/sys/fs/cgroup"));
}

}  // namespace platform
