/*
 * Takes the place of the real runtime's entry point: the launcher's call is recorded in one
 * process-wide state, whoever waits for it is woken, and the preset code is returned. Without a
 * preset code the calling thread blocks for good. The code is read once, right after the
 * recording, so a test sets it before the launcher runs.
 */
#include "tests/support/FakeNodeRuntime.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "App/backend/NodeRuntime.h"

namespace tavro::testing {
namespace {
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> result;
  std::optional<FakeRuntimeCall> call;
};
State& state() {
  // Never deleted: a thread may still be blocked on the condition variable while the process
  // exits.
  static auto* s = new State;
  return *s;
}
}  // namespace

void setFakeRuntimeResult(std::optional<int> code) {
  std::lock_guard lock(state().mutex);
  state().result = code;
}

std::optional<FakeRuntimeCall> waitForFakeRuntimeCall(double seconds) {
  std::unique_lock lock(state().mutex);
  // The recorded call is not cleared, so once there has been one, later waits return at once with
  // the latest.
  state().changed.wait_for(lock, std::chrono::duration<double>(seconds), [] { return state().call.has_value(); });
  return state().call;
}

}  // namespace tavro::testing

namespace tavro {

int runNodeRuntime(int argc, char** argv, const NodeRuntimeHooks*) {
  using namespace testing;
  FakeRuntimeCall call;
  call.argc = argc;
  for (int i = 0; i < argc; ++i) call.arguments.emplace_back(argv[i]);
  call.vectorNullTerminated = argv[argc] == nullptr;
  // True when the second string starts just past the first one's null: "node" at address 100 puts
  // it at 105.
  call.argumentsContiguous = argc >= 2 && argv[1] == argv[0] + std::strlen(argv[0]) + 1;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  call.threadName = name;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &call.stackSize);
    pthread_attr_destroy(&attr);
  }
  if (const char* dir = std::getenv("TAVRO_LOG_DIR")) call.logDir = dir;
  if (const char* dir = std::getenv("TAVRO_DATA_DIR")) call.dataDir = dir;
  if (const char* port = std::getenv("TAVRO_BACKEND_PORT")) call.port = port;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) call.workingDirectory = cwd;
  std::unique_lock lock(state().mutex);
  state().call = call;
  state().changed.notify_all();
  auto result = state().result;
  if (result) return *result;
  // Like a running event loop: never returns.
  state().changed.wait(lock, [] { return false; });
  return 0;
}

}  // namespace tavro
