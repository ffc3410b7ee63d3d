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
ctest --preset default -j "$jobs" --output-on-failure

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
