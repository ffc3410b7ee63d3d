/*
 * Prepares the environment and pointer arrays for starting a child process. Changes are keyed by
 * name in a map, inherited entries that no change names are copied, and the changes follow them.
 */
#include "tests/support/ChildEnvironment.h"

#include <map>

extern char** environ;

namespace tavro::testing {
namespace {
// An entry without '=' is taken whole as the name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> last;
  for (const auto& change : changes) last[nameOf(change)] = change;
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e)
    if (!last.count(nameOf(*e))) result.emplace_back(*e);
  for (const auto& [name, entry] : last) result.push_back(entry);
  return result;
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace tavro::testing
