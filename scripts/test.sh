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

cmake --preset default -DTAVRO_WERROR="$werror" >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
