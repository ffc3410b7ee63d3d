#!/usr/bin/env bash
# Builds the playback keeper's fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded number of inputs,
# seeded from tests/fuzz/corpus. Exits non-zero when the target crashes or
# breaks one of its rules. FUZZ_RUNS overrides the number of inputs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

runs="${FUZZ_RUNS:-20000}"
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# New inputs go to a scratch folder, never into the seed corpus in the tree.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/tmp" build-fuzz/artifacts
# The target's home (user defaults, logs) goes there too.
export TMPDIR="$work/tmp"

# The keeper mirrors its log lines to standard error; they go to the log file
# with the fuzzer's own report, which is shown in full only on failure.
log=build-fuzz/keeper_fuzz.log
echo "fuzz: keeper_fuzz, $runs inputs (report in $log)"
if ! build-fuzz/bin/keeper_fuzz -runs="$runs" -max_total_time=50 -max_len=4096 -timeout=10 \
  -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 \
  "$work/corpus" tests/fuzz/corpus 2>"$log"; then
  grep -v '^Tavro: ' "$log" | tail -n 80 >&2
  echo "fuzz: keeper_fuzz failed; the input is in build-fuzz/artifacts/" >&2
  exit 1
fi
grep -E '^(Done|stat::)' "$log"
