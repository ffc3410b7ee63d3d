#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded number of inputs and seconds, seeded
# from its folder under tests/fuzz. Exits non-zero when a target crashes or
# breaks one of its rules. FUZZ_RUNS overrides the number of inputs of each.
# All bounded runs together take well under a minute.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

runs="${FUZZ_RUNS:-}"
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# A small quarantine and short allocation stacks keep a run under 150 MB; the
# fuzzer stops any input that goes past that.
export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=5:${ASAN_OPTIONS:-}"
rss_limit_mb=150

# New inputs go to a scratch folder, never into the seed folders in the tree.
# It is in memory where the machine has one: the keeper syncs the defaults
# file to the disk on every accepted snapshot.
scratch_base="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
work="$(mktemp -d -p "$scratch_base")"
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts
# The targets' homes (user defaults, logs, a served folder) go there too.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# target, inputs, seconds at most, longest input, seed folders
fuzz() {
  local target="$1" count="${runs:-$2}" seconds="$3" max_len="$4"
  shift 4
  local log="build-fuzz/$target.log"
  mkdir -p "$work/$target"
  echo "fuzz: $target, up to $count inputs or $seconds s (report in $log)"
  if ! "build-fuzz/bin/$target" -runs="$count" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb="$rss_limit_mb" -artifact_prefix="build-fuzz/artifacts/$target-" -print_final_stats=1 \
    "$work/$target" "$@" 2>"$log"; then
    # The keeper mirrors its log lines to standard error; they are left out.
    grep -v '^Tavro: ' "$log" | tail -n 80 >&2
    echo "fuzz: $target failed; the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::(average_exec_per_sec|peak_rss_mb))' "$log"
}

fuzz keeper_fuzz 20000 15 4096 tests/fuzz/corpus
# Long inputs, so that nesting reaches far past the limit.
fuzz json_fuzz 40000 10 65536 tests/fuzz/corpus-json tests/fuzz/corpus
fuzz defaults_fuzz 40000 10 65536 tests/fuzz/corpus-defaults
fuzz scheme_path_fuzz 200000 6 1024 tests/fuzz/corpus-scheme-path
# Past the read limit, so that a cut last sequence is tried.
fuzz flag_body_fuzz 200000 6 8192
fuzz console_line_fuzz 200000 6 1024
