#include "Darwin/Memory.h"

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
  std::istringstream in(text);
  std::uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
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
  auto limitTrimmed = trim(limitText);
  if (limitTrimmed == "max") return 0;
  auto limit = parseNumber(limitTrimmed);
  auto usage = parseNumber(trim(usageText));
  if (!limit || !usage) return std::nullopt;
  // cgroup v1 writes "no limit" as a huge page-aligned number.
  if (*limit >= (std::uint64_t{1} << 62)) return 0;
  return *limit > *usage ? *limit - *usage : 0;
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
  std::istringstream in(*cgroups);
  std::string line;
  while (std::getline(in, line)) {
    // v2: "0::/path"; v1: "N:memory:/path" (the controller list may hold several names).
    auto first = line.find(':');
    auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::optional<std::string> limit, usage;
    if (line.rfind("0::", 0) == 0) {
      limit = readFile("/sys/fs/cgroup" + path + "/memory.max");
      usage = readFile("/sys/fs/cgroup" + path + "/memory.current");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      limit = readFile("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
      usage = readFile("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
    } else {
      continue;
    }
    if (!limit || !usage) continue;
    if (auto available = MemoryFigures::availableFromLimit(*limit, *usage)) return static_cast<std::size_t>(*available);
  }
  return 0;
}

}  // namespace platform
