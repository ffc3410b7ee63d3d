#!/usr/bin/env bash
# Launch cost of the host beside the same embedded runtime alone
# (tavro-runtime-alone, built with the host, makes the same start call):
#   - start to the backend listening on 127.0.0.1:3213, for `tavro-host
#     --headless` and for the runtime alone running the same main.js;
#   - `tavro-host --version` against the runtime's own `--version`: wall time
#     and peak resident set.
# Medians of interleaved runs, the side that goes first changing run by run,
# in a network namespace of the script's own.
#
#   scripts/bench-launch.sh [runs (default 11, at least 5)]
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
runs="${1:-11}"
[ "$runs" -ge 5 ] || { echo "bench-launch: at least 5 runs" >&2; exit 2; }

[ -x /usr/bin/time ] || TAVRO_EXTRA_PACKAGES="time" bash scripts/setup.sh
[ -x /usr/bin/time ] || { echo "bench-launch: /usr/bin/time is missing" >&2; exit 1; }
if [ -z "${TAVRO_BENCH_NETNS:-}" ]; then build_release; fi
run_in_private_network "$@"

work="$(mktemp -d)"
child=""
cleanup() {
  if [ -n "$child" ]; then kill -KILL "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Milliseconds from starting the command to its backend listening.
to_port() {
  local start end
  wait_for_free_port
  start="$(now_us)"
  "$@" </dev/null >"$work/out.log" 2>&1 &
  child=$!
  until listening; do
    if ! kill -0 "$child" 2>/dev/null; then
      echo "bench-launch: $1 ended before listening; its output:" >&2
      tail -n 20 "$work/out.log" >&2
      exit 1
    fi
    nap 0.001
  done
  end="$(now_us)"
  kill -TERM "$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=""
  awk -v d="$((end - start))" 'BEGIN { printf "%.1f\n", d / 1000 }'
}

# Milliseconds of one run of a command that ends by itself, then its peak
# resident set in MiB (a second run, under /usr/bin/time).
wall_and_peak() {
  local start end
  start="$(now_us)"
  "$@" >/dev/null 2>&1
  end="$(now_us)"
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1
  awk -v d="$((end - start))" -v kb="$(cat "$work/peak")" 'BEGIN { printf "%.1f %.1f\n", d / 1000, kb / 1024 }'
}

home="$work/home"
mkdir -p "$home/Documents"
: >"$work/host-port"; : >"$work/peer-port"; : >"$work/host-version"; : >"$work/peer-version"
host_round() {
  to_port "$host" --headless --home "$home" >>"$work/host-port"
  wall_and_peak "$host" --version >>"$work/host-version"
}
peer_round() {
  TAVRO_LOG_DIR="$home/Documents" to_port "$peer" "$backend_script" >>"$work/peer-port"
  wall_and_peak "$peer" --version >>"$work/peer-version"
}
for i in $(seq "$runs"); do in_turn "$i" host_round peer_round; done

echo "bench-launch, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs in turn, in a private network namespace"
describe_machine
table_head
row "start to listening on 3213 (ms)" "$(column_median 1 "$work/host-port")" "$(column_median 1 "$work/peer-port")"
row "--version (ms)" "$(column_median 1 "$work/host-version")" "$(column_median 1 "$work/peer-version")"
row "--version peak RSS (MiB)" "$(column_median 2 "$work/host-version")" "$(column_median 2 "$work/peer-version")"
