#!/usr/bin/env bash
# Idle cost of the headless host in its steady state, beside the same embedded
# runtime (tavro-runtime-alone) running the same backend and answering the
# same login flag polls, made from outside (a bash loop, every 1.5 s, as the
# host's own poll). CPU time is read from /proc/PID/task/*/schedstat at the
# opening and the closing of a window that opens a while after the backend
# listens, so start-up is not in it; per thread name and in total.
# Medians of interleaved runs (host, peer, host, peer, ...).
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
build_release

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
# "name ms/s runs/s" lines. With a poller (peer runs), the poller's CPU goes
# to $1.poller.
measure() {
  local out="$1" with_poller="$2"; shift 2
  wait_for_free_port
  "$@" </dev/null >"$work/out.log" 2>&1 &
  local pid=$! poller=""
  started=("$pid")
  until listening; do
    kill -0 "$pid" 2>/dev/null || { echo "bench-idle: $1 ended before listening:" >&2; tail -n 20 "$work/out.log" >&2; exit 1; }
    nap 0.01
  done
  if [ "$with_poller" = yes ]; then
    poll_flag_forever &
    poller=$!
    started+=("$poller")
  fi
  nap "$settle"
  # shellcheck disable=SC2046
  thread_cpu $(descendants "$pid") >"$work/before"
  [ -n "$poller" ] && thread_cpu "$poller" >"$work/poller-before"
  local opened; opened="$(now_us)"
  nap "$window"
  # shellcheck disable=SC2046
  thread_cpu $(descendants "$pid") >"$work/after"
  [ -n "$poller" ] && thread_cpu "$poller" >"$work/poller-after"
  local seconds; seconds="$(awk -v d="$(($(now_us) - opened))" 'BEGIN { print d / 1e6 }')"
  cpu_by_name "$work/before" "$work/after" "$seconds" >"$out"
  [ -n "$poller" ] && cpu_by_name "$work/poller-before" "$work/poller-after" "$seconds" >"$out.poller"
  local c
  for c in "${started[@]}"; do kill -TERM "$c" 2>/dev/null || true; done
  for c in "${started[@]}"; do wait "$c" 2>/dev/null || true; done
  started=()
}

home="$work/home"
mkdir -p "$home/Documents"
for i in $(seq "$runs"); do
  measure "$work/host-$i" no "$host" --headless --home "$home"
  TAVRO_LOG_DIR="$home/Documents" measure "$work/peer-$i" yes "$peer" "$backend_script"
done

# Column n of one side's runs summed per run, then the median over the runs.
total() { local side="$1" n="$2" i; for i in $(seq "$runs"); do awk -v n="$n" '{ s += $n } END { print s + 0 }' "$work/$side-$i"; done | median; }
# One thread name's column n, median over the runs (0 where it is absent).

echo "bench-idle, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs;" \
  "a ${window} s window opening ${settle} s after the backend listens"
describe_machine
echo "the peer's backend is polled from outside as the host polls its own: GET /__qishui-open-flag every 1.5 s"
table_head
row "CPU, whole process (ms/s)" "$(total host 2)" "$(total peer 2)"
row "times run on a CPU, all threads (1/s)" "$(total host 3)" "$(total peer 3)"
row "peer + its outside poller: CPU (ms/s)" "$(total host 2)" "$(for i in $(seq "$runs"); do cat "$work/peer-$i" "$work/peer-$i.poller" | awk '{ s += $2 } END { print s }'; done | median)"
echo
echo "per thread name (ms/s; runs/s):"
printf '%-24s %22s %22s\n' "" "host" "peer"
for name in $(cat "$work"/host-[0-9]* "$work"/peer-[0-9]* | awk '{ print $1 }' | sort -u); do
  [ "$name" = "bash" ] && continue
  printf '%-24s %12s; %8s %12s; %8s\n' "$name" "$(named_median "$work/host" "" "$name" 2)" "$(named_median "$work/host" "" "$name" 3)" "$(named_median "$work/peer" "" "$name" 2)" "$(named_median "$work/peer" "" "$name" 3)"
done
printf '%-24s %22s %12s; %8s\n' "(outside poller)" "-" \
  "$(for i in $(seq "$runs"); do awk '{ s += $2 } END { print s }' "$work/peer-$i.poller"; done | median)" \
  "$(for i in $(seq "$runs"); do awk '{ s += $3 } END { print s }' "$work/peer-$i.poller"; done | median)"
