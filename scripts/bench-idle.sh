#!/usr/bin/env bash
# Idle cost of the headless host in its steady state, beside the same embedded
# runtime (tavro-runtime-alone) running the same backend and making the same
# login flag polls from inside its process (GET /__qishui-open-flag every
# 1.5 s, as the host does; scripts/bench-gui-peer-backend.js). CPU time is
# read from /proc/PID/task/*/schedstat at the opening and the closing of a
# window that opens a while after the backend listens, so start-up is not in
# it; per thread name and in total. Medians of interleaved runs, the side
# that goes first changing run by run, in a network namespace of the
# script's own.
#
#   scripts/bench-idle.sh [runs (default 5, at least 5)] [window seconds (default 30)] [settle seconds (default 5)]
#
# 30 s holds 20 flag polls and 3 memory probes of the host (every 10 s).
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
runs="${1:-5}"
window="${2:-30}"
settle="${3:-5}"
[ "$runs" -ge 5 ] || { echo "bench-idle: at least 5 runs" >&2; exit 2; }
if [ -z "${TAVRO_BENCH_NETNS:-}" ]; then build_release; fi
run_in_private_network "$@"

work="$(mktemp -d)"
started=()
cleanup() {
  local c
  for c in "${started[@]}"; do kill -KILL "$c" 2>/dev/null || true; wait "$c" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the command, waits for its backend to listen and then $settle
# seconds, and writes its threads' CPU over the window to $1 as
# "name ms/s runs/s" lines.
measure() {
  local out="$1"
  shift
  wait_for_free_port
  "$@" </dev/null >"$work/out.log" 2>&1 &
  local pid=$!
  started=("$pid")
  until listening; do
    kill -0 "$pid" 2>/dev/null || { echo "bench-idle: $1 ended before listening:" >&2; tail -n 20 "$work/out.log" >&2; exit 1; }
    nap 0.01
  done
  nap "$settle"
  # shellcheck disable=SC2046
  thread_cpu $(descendants "$pid") >"$work/before"
  local opened; opened="$(now_us)"
  nap "$window"
  # shellcheck disable=SC2046
  thread_cpu $(descendants "$pid") >"$work/after"
  local seconds; seconds="$(awk -v d="$(($(now_us) - opened))" 'BEGIN { print d / 1e6 }')"
  cpu_by_name "$work/before" "$work/after" "$seconds" >"$out"
  local c
  for c in "${started[@]}"; do kill -TERM "$c" 2>/dev/null || true; done
  for c in "${started[@]}"; do wait "$c" 2>/dev/null || true; done
  started=()
}

home="$work/home"
mkdir -p "$home/Documents"
host_round() { measure "$work/host-$1" "$host" --headless --home "$home"; }
peer_round() { TAVRO_LOG_DIR="$home/Documents" measure "$work/peer-$1" "$peer" scripts/bench-gui-peer-backend.js "$backend_script"; }
for i in $(seq "$runs"); do in_turn "$i" host_round peer_round; done

# Column n of one side's runs summed per run, then the median over the runs.
total() { local side="$1" n="$2" i; for i in $(seq "$runs"); do awk -v n="$n" '{ s += $n } END { print s + 0 }' "$work/$side-$i"; done | median; }
# One thread name's column n, median over the runs (0 where it is absent).

echo "bench-idle, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs in turn, in a private network namespace;" \
  "a ${window} s window opening ${settle} s after the backend listens"
describe_machine
echo "both sides poll the login flag from inside their own process: GET /__qishui-open-flag every 1.5 s"
table_head
row "CPU, whole process (ms/s)" "$(total host 2)" "$(total peer 2)"
row "times run on a CPU, all threads (1/s)" "$(total host 3)" "$(total peer 3)"
echo
echo "per thread name (ms/s; runs/s):"
printf '%-24s %22s %22s\n' "" "host" "peer"
for name in $(cat "$work"/host-[0-9]* "$work"/peer-[0-9]* | awk '{ print $1 }' | sort -u); do
  printf '%-24s %12s; %8s %12s; %8s\n' "$name" "$(named_median "$work/host" "" "$name" 2)" "$(named_median "$work/host" "" "$name" 3)" "$(named_median "$work/peer" "" "$name" 2)" "$(named_median "$work/peer" "" "$name" 3)"
done
