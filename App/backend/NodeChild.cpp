#include "App/backend/NodeChild.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/backend/NodeRuntimeLoader.h"
#include "ProcessEntry/HostOptions.h"

namespace tavro {

bool startedAsNode(int argc, char** argv) {
  const char* marked = std::getenv(kNodeChildVariable);
  if (!marked || std::string(marked) != "1") return false;
  if (std::getenv("NODE_CHANNEL_FD")) return true;
  if (argc < 2) return false;
  return !platform::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
}

int runAsNode(int argc, char** argv) {
  auto runtime = loadNodeRuntime();
  if (!runtime) {
    std::fprintf(stderr, "node: the runtime cannot be loaded: %s\n", runtime.error().c_str());
    return 1;
  }
  // The process's own argument block: its strings already lie side by side,
  // as process.title needs. Like node, on the main thread.
  return (*runtime)(argc, argv, nullptr);
}

}  // namespace tavro
