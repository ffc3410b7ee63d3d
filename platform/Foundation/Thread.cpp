/*
 * Starts a detached pthread, handing it a heap-allocated copy of the block and name so that the
 * Thread object need not outlive the call.
 */
#include "Foundation/Thread.h"

#include <pthread.h>

namespace platform {
namespace {
struct Start {
  std::function<void()> block;
  std::string name;
};
void* body(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // The kernel keeps at most 15 characters of a thread name.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  // Moved out so that the start record is freed before the block runs, however long that takes.
  auto block = std::move(start->block);
  delete start;
  block();
  return nullptr;
}
}  // namespace

bool Thread::start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize_) pthread_attr_setstacksize(&attr, stackSize_);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto* start = new Start{block_, name_};
  int rc = pthread_create(&thread, &attr, body, start);
  pthread_attr_destroy(&attr);
  // The new thread frees the record; when none was created, it is still ours to free.
  if (rc != 0) delete start;
  return rc == 0;
}

}  // namespace platform
