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

// Bytes the process can still use before its memory limit: the memory cgroup's
// limit minus its usage; 0 when there is no limit.
std::size_t os_proc_available_memory();

namespace MemoryFigures {
// Parsers over the kernel's texts, exposed for tests.
std::optional<std::uint64_t> footprintFromStatus(const std::string& procStatus);
std::optional<std::uint64_t> availableFromLimit(const std::string& limitText, const std::string& usageText);
// Device side: the footprint query fails while set.
void setFootprintQueryFails(bool fails);
}  // namespace MemoryFigures

}  // namespace platform
