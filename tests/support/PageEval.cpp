/*
 * Evaluates a script through the console and expects exactly one output line; a line that is not
 * JSON comes back as a discarded value.
 */
#include "tests/support/PageEval.h"

namespace tavro::testing {

std::optional<nlohmann::json> pageEval(HostProcess& host, const std::string& script, double seconds) {
  auto answer = host.command("web eval " + script, seconds);
  if (!answer.ok || answer.output.size() != 1) return std::nullopt;
  if (answer.output[0] == "undefined") return nlohmann::json();
  return nlohmann::json::parse(answer.output[0], nullptr, false);
}

}  // namespace tavro::testing
