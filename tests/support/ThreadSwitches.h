#pragma once
// How often the calling thread gave up the CPU of its own accord: a thread
// that sleeps until its next deadline does so a few times, one that polls
// many times.
#include <sys/resource.h>

namespace tavro::testing {

inline long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

}  // namespace tavro::testing
