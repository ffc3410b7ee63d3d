#pragma once
// What a test hands to a process it starts: this process's environment with
// its changes applied by name, and the NULL-terminated arrays exec wants.
#include <string>
#include <vector>

namespace tavro::testing {

// This process's environment, each of `changes` (NAME=VALUE) replacing the
// entry of the same name or added; a later change wins over an earlier one.
// (An inherited entry left beside a new one would win: getenv takes the first.)
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Pointers into `strings`, ending in nullptr; valid while `strings` lives.
std::vector<char*> nullTerminated(std::vector<std::string>& strings);

}  // namespace tavro::testing
