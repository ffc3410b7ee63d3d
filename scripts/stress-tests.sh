#!/usr/bin/env bash
# Runs the tests that drive real parts on the real clock (the end-to-end
# hosts, the desktop's engine and windows, the sound server, logind, the run
# loops' real-clock checks) ROUNDS times under load, and prints how often each
# one passed, worst first. Exits non-zero when any test failed in any round.
#
#   bash scripts/stress-tests.sh [ROUNDS]     # ROUNDS defaults to 5
#
# The load is STRESS_BUSY_LOOPS busy loops (default 12) started here and
# stopped by process id however the script ends. Each round is one parallel
# CTest run of all the chosen tests beside them; every round's output and
# JUnit results are kept in build/stress/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

rounds="${1:-5}"
busy="${STRESS_BUSY_LOOPS:-12}"
for number in "$rounds" "$busy"; do
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    echo "usage: [STRESS_BUSY_LOOPS=B] bash scripts/stress-tests.sh [ROUNDS]" >&2
    exit 2
  fi
done
if [ "$rounds" -lt 1 ]; then
  echo "stress: ROUNDS must be at least 1" >&2
  exit 2
fi
jobs="$(nproc)"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

# The suites of these files, as CTest names them (Suite.Test, with a
# Prefix/ for parameterised ones).
files=(tests/e2e/*_test.cpp tests/platform/Gtk*_test.cpp tests/platform/PulseAudio*_test.cpp
       tests/platform/Logind*_test.cpp tests/platform/RunLoop_test.cpp tests/platform/GLibRunLoop_test.cpp
       tests/Resources/nodejs-project/*_test.cpp)
suites="$(grep -ho '^TEST[_FP]*([A-Za-z0-9_]*' "${files[@]}" | sed 's/.*(//' | sort -u | paste -sd '|')"
regex="(^|/)($suites)\\."

out="$root/build/stress"
rm -rf "$out"
mkdir -p "$out"

# The busy loops, and the round's ctest with its tests, are stopped by their
# process ids on every way out. ctest runs in the background, in a process
# group of its own (the tests are in it too; ctest leaves them running when
# it is ended alone), and is waited for, so that a signal is acted on at once
# rather than when the round ends.
pids=()
ctest_pid=""
stop_busy() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
stop_all() {
  stop_busy
  if [ -n "$ctest_pid" ]; then
    kill -TERM -- "-$ctest_pid" 2>/dev/null || kill "$ctest_pid" 2>/dev/null || true
    wait "$ctest_pid" 2>/dev/null || true
  fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
for _ in $(seq "$busy"); do
  (while :; do :; done) &
  pids+=("$!")
done

echo "stress: $rounds rounds of ctest -j $jobs -R '$regex' beside $busy busy loops, $jobs cores"
for round in $(seq "$rounds"); do
  status=0
  setsid ctest --preset default -j "$jobs" -R "$regex" --output-junit "$out/round-$round.xml" \
    >"$out/round-$round.log" 2>&1 </dev/null &
  ctest_pid=$!
  wait "$ctest_pid" || status=$?
  ctest_pid=""
  echo "stress: round $round/$rounds: $(grep -E 'tests passed|No tests were found' "$out/round-$round.log" || echo "ctest ended with $status") (load average $(cut -d' ' -f1-3 /proc/loadavg); build/stress/round-$round.log)"
done
stop_busy

# One line per test and round from the JUnit files: status, then name.
for round in $(seq "$rounds"); do
  [ -f "$out/round-$round.xml" ] || continue
  sed -n 's/.*<testcase name="\([^"]*\)".* status="\([a-z]*\)".*/\2 \1/p' "$out/round-$round.xml"
done | sed -e 's/  # GetParam() = .*//' -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' |
  awk -v rounds="$rounds" '
    { status = $1; name = substr($0, length($1) + 2); seen[name] = 1
      if (status == "run") passed[name]++
      else if (status == "fail") failed[name]++
      else skipped[name]++ }
    END {
      for (name in seen) {
        f = failed[name] + 0
        printf "%d\t%s\t%d/%d\t%.0f%%\t%s\n", f, name, passed[name], rounds, 100 * f / rounds,
               skipped[name] ? "skipped " skipped[name] : ""
      }
    }' | sort -t "$(printf '\t')" -k1,1nr -k2,2 >"$out/table.tsv"

if [ ! -s "$out/table.tsv" ]; then
  echo "stress: no test results in build/stress/" >&2
  exit 1
fi
printf '\n%-100s %8s %13s\n' "test" "passes" "failure rate"
while IFS=$'\t' read -r _ name passes rate note; do
  printf '%-100s %8s %13s %s\n' "$name" "$passes" "$rate" "$note"
done <"$out/table.tsv"

flaky="$(awk -F '\t' '$1 > 0' "$out/table.tsv" | wc -l)"
if [ "$flaky" -gt 0 ]; then
  echo "stress: $flaky tests failed at least once; their output is in build/stress/round-*.log" >&2
  exit 1
fi
echo "stress: every test passed in every round"
