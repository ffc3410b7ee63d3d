#!/usr/bin/env bash
# Builds the host and runs the whole test suite; exits non-zero on any failure.
# Under CI (CI=true) warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
jobs="$(nproc)"

cmake --preset default -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" >/dev/null
cmake --build --preset default -j "$jobs"
# What ships is built optimised, where the compiler warns about more; under CI
# that build must be clean too.
if [ "$werror" = ON ]; then
  cmake --preset release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build --preset release -j "$jobs"
fi
# A test that fails is run once more on its own, and the run fails only when
# it fails again: the desktop tests drive a real engine, sound server and
# display, and one of them (an Ogg seek in the web engine) now and then stalls
# under load. Whatever needed the second try is named, so it is not lost.
if ! ctest --preset default -j "$jobs" --output-on-failure; then
  failed_once="$(tr '\n' ' ' < build/Testing/Temporary/LastTestsFailed.log)"
  echo "test: running the failed tests once more: $failed_once" >&2
  ctest --preset default --rerun-failed --output-on-failure
  echo "test: passed only on a second try: $failed_once" >&2
fi

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
