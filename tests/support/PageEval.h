#pragma once
// What the page of a host on the desktop answers to a one-line script run
// through the console's `web eval`.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/HostProcess.h"

namespace tavro::testing {

// The answer as JSON (null for undefined); nothing when the evaluation failed.
std::optional<nlohmann::json> pageEval(HostProcess& host, const std::string& script, double seconds = 20);

}  // namespace tavro::testing
