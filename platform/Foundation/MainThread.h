#pragma once
// Most of the host's state belongs to the main thread; a call from another
// thread is a race that may pass unnoticed for a long time. Entry points that
// are main-thread only say so with TAVRO_ASSERT_MAIN_THREAD(), which ends the
// process with the function's name in debug and sanitizer builds and costs
// nothing in release builds.

namespace platform {

// True on the main run loop's thread.
bool isMainThread();
// Prints "<function> was called off the main thread" and aborts.
[[noreturn]] void mainThreadViolation(const char* function);

}  // namespace platform

#ifdef NDEBUG
#define TAVRO_ASSERT_MAIN_THREAD() static_cast<void>(0)
#else
#define TAVRO_ASSERT_MAIN_THREAD() \
  (::platform::isMainThread() ? static_cast<void>(0) : ::platform::mainThreadViolation(__func__))
#endif
