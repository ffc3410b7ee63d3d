#pragma once
// The two memory queries of the platform, answered from the kernel's figures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct task_vm_info {
  std::uint64_t phys_footprint = 0;  // bytes
};

// The task's virtual-memory record; false when the query fails. The footprint
// is the process's resident anonymous plus shared memory (RssAnon + RssShmem).
bool task_info_vm(task_vm_info& info);

// Bytes the process can still use before its memory limit: limit minus usage
// of its memory cgroup, or of an ancestor cgroup when that one leaves less
// room (a limit on a parent binds its children too); 0 when no limit applies.
std::size_t os_proc_available_memory();

namespace MemoryFigures {
// Parsers over the kernel's texts, exposed for tests.
std::optional<std::uint64_t> footprintFromStatus(const std::string& procStatus);
// One cgroup's room: 0 for no limit ("max", or cgroup v1's huge number) and
// when the usage has reached the limit; nothing when the texts do not parse.
std::optional<std::uint64_t> availableFromLimit(const std::string& limitText, const std::string& usageText);
// The whole query over a /proc/self/cgroup text and a cgroup mount root
// ("/sys/fs/cgroup" on a running system).
std::uint64_t availableFromCgroups(const std::string& procSelfCgroup, const std::string& cgroupRoot);
// Device side: the footprint query fails while set.
void setFootprintQueryFails(bool fails);
}  // namespace MemoryFigures

}  // namespace platform
