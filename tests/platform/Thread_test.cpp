// Thread: the stack size asked for is the one the body runs on, and the name
// is the one the OS shows for the thread.
#include "Foundation/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace platform {
namespace {

struct Seen {
  std::size_t stackSize = 0;
  std::string comm;
};

// Starts a thread and reports what its body saw of itself.
Seen runThread(std::size_t stackSize, const std::string& name) {
  // Shared with the detached body, which may still be inside set_value when we return.
  auto promise = std::make_shared<std::promise<Seen>>();
  auto seen = promise->get_future();
  Thread thread([promise] {
    Seen s;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &s.stackSize);
      pthread_attr_destroy(&attr);
    }
    std::ifstream comm("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
    std::getline(comm, s.comm);
    promise->set_value(s);
  });
  if (stackSize) thread.setStackSize(stackSize);
  thread.setName(name);
  EXPECT_TRUE(thread.start());
  // Only a guard against a body that never runs; not a timing check.
  if (seen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the thread's body did not run";
    std::abort();
  }
  return seen.get();
}

TEST(Thread, RunsOnTheStackSizeAskedFor) {
  for (std::size_t size : {std::size_t(1) << 20, std::size_t(8) << 20, std::size_t(16) << 20})
    EXPECT_EQ(runThread(size, "sized").stackSize, size) << size;
}

TEST(Thread, CarriesTheNameTheOsShows) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // The kernel keeps 15 bytes of a name.
  for (const auto& c : {Case{"tavro-node", "tavro-node"}, Case{"fifteen-chars-x", "fifteen-chars-x"},
                        Case{"a-much-longer-thread-name", "a-much-longer-t"}})
    EXPECT_EQ(runThread(0, c.name).comm, c.shown) << c.name;
}

}  // namespace
}  // namespace platform
