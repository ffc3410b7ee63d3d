#pragma once
// What every fuzz target does when one of its rules breaks: say which, abort.
#include <cstdio>
#include <cstdlib>

namespace fuzzing {

[[noreturn]] inline void fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

inline void check(const char* target, bool condition, const char* what) {
  if (!condition) fail(target, what);
}

}  // namespace fuzzing
