#pragma once
// What the stand-in runtime saw when the launcher called it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testing {

struct FakeRuntimeCall {
  int argc = 0;
  std::vector<std::string> arguments;
  bool argumentsContiguous = false;
  bool vectorNullTerminated = false;
  std::string threadName;
  std::size_t stackSize = 0;
  std::optional<std::string> logDir;  // TAVRO_LOG_DIR when called
  std::optional<std::string> dataDir;  // TAVRO_DATA_DIR
  std::optional<std::string> port;     // TAVRO_BACKEND_PORT
  std::string workingDirectory;
};

// The code the next call returns; nothing means it blocks like an event loop.
void setFakeRuntimeResult(std::optional<int> code);
// Waits (up to the real-time limit) for the runtime to be called.
std::optional<FakeRuntimeCall> waitForFakeRuntimeCall(double seconds);

}  // namespace tavro::testing
