#!/usr/bin/env bash
# Launch cost of the host beside the same embedded runtime alone
# (tavro-runtime-alone, built with the host, makes the same start call):
#   - start to the backend listening on 127.0.0.1:3213, for `tavro-host
#     --headless` and for the runtime alone running the same main.js;
#   - `tavro-host --version` against the runtime's own `--version`: wall time
#     and peak resident set.
# Medians of interleaved runs (host, peer, host, peer, ...).
#
#   scripts/bench-launch.sh [runs (default 11, at least 5)]
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${1:-11}"
[ "$runs" -ge 5 ] || { echo "bench-launch: at least 5 runs" >&2; exit 2; }

command -v /usr/bin/time >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=time bash scripts/setup.sh
[ -x /usr/bin/time ] || { echo "bench-launch: /usr/bin/time is missing" >&2; exit 1; }
bash scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavro-host tavro-runtime-alone >/dev/null
host=build-release/bin/tavro-host
peer=build-release/bin/tavro-runtime-alone
script=Resources/public/nodejs-project/main.js

work="$(mktemp -d)"
child=""
cleanup() {
  if [ -n "$child" ]; then kill -KILL "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A short wait without a fork: a read that times out on a pipe nobody writes.
exec {nap}<> <(:)
nap() { read -r -t "$1" -u "$nap" _ || true; }
now_us() { local t="${EPOCHREALTIME//[.,]/}"; echo "$((10#$t))"; }

# Whether anything listens on 127.0.0.1:3213 (port 0x0C8D, state 0A), read
# from /proc without connecting, so that the probe costs the measured process
# nothing.
listening() {
  local _sl local _remote state _rest
  while read -r _sl local _remote state _rest; do
    [ "$local" = "0100007F:0C8D" ] && [ "$state" = "0A" ] && return 0
  done </proc/net/tcp
  return 1
}

wait_for_free_port() {
  local i
  for i in $(seq 100); do listening || return 0; nap 0.05; done
  echo "bench-launch: something else listens on 127.0.0.1:3213" >&2
  exit 1
}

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

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v n="$1" '{ print $n }' "$2" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

home="$work/home"
mkdir -p "$home"
: >"$work/host-port" ; : >"$work/peer-port" ; : >"$work/host-version" ; : >"$work/peer-version"
for i in $(seq "$runs"); do
  to_port "$host" --headless --home "$home" >>"$work/host-port"
  TAVRO_LOG_DIR="$home/Documents" to_port "$peer" "$script" >>"$work/peer-port"
  wall_and_peak "$host" --version >>"$work/host-version"
  wall_and_peak "$peer" --version >>"$work/peer-version"
done

host_port="$(column 1 "$work/host-port")"; peer_port="$(column 1 "$work/peer-port")"
host_ver="$(column 1 "$work/host-version")"; peer_ver="$(column 1 "$work/peer-version")"
host_peak="$(column 2 "$work/host-version")"; peer_peak="$(column 2 "$work/peer-version")"

echo "bench-launch, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, medians of $runs interleaved runs"
echo "host: $("$host" --version); peer: tavro-runtime-alone, the same embedded runtime, Node $("$peer" --version)"
printf '%-40s %12s %12s %8s\n' "" "host" "peer" "ratio"
printf '%-40s %12s %12s %8s\n' "start to listening on 3213 (ms)" "$host_port" "$peer_port" "$(ratio "$host_port" "$peer_port")"
printf '%-40s %12s %12s %8s\n' "--version (ms)" "$host_ver" "$peer_ver" "$(ratio "$host_ver" "$peer_ver")"
printf '%-40s %12s %12s %8s\n' "--version peak RSS (MiB)" "$host_peak" "$peer_peak" "$(ratio "$host_peak" "$peer_peak")"
