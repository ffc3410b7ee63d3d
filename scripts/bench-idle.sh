#!/usr/bin/env bash
# Idle cost of the host: runs the bundled example for a while (60 s by default)
# and prints the process's CPU time and the main thread's voluntary context
# switches (its wake-ups), next to the same figures for the backend run alone
# by the system's node.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"

command -v /usr/bin/time >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=time bash scripts/setup.sh
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing" >&2; exit 1; }
bash scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavro-host >/dev/null

# Runs a command for $seconds, then prints: cpu seconds, main-thread wake-ups.
measure() {
  local out; out="$(mktemp)"
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>&1 &
  local timepid=$!
  sleep 1
  local pid; pid="$(pgrep -P "$timepid" | head -n 1)"
  local before after
  before="$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/task/$pid/status")"
  sleep "$seconds"
  after="$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/task/$pid/status")"
  kill -TERM "$pid"
  wait "$timepid" || true
  local user sys
  user="$(awk -F': ' '/User time/ {print $2}' "$out")"
  sys="$(awk -F': ' '/System time/ {print $2}' "$out")"
  rm -f "$out"
  printf '%.2f %s\n' "$(echo "$user + $sys" | bc -l)" "$((after - before))"
}

home="$(mktemp -d)"
read -r host_cpu host_wakeups < <(measure build-release/bin/tavro-host --headless --home "$home")
read -r node_cpu node_wakeups < <(TAVRO_LOG_DIR="$home" measure node Resources/public/nodejs-project/main.js)
rm -rf "$home"

printf 'idle for %ss (wake-ups counted over the window, after 1 s of start-up)\n' "$seconds"
printf '%-22s %12s %22s\n' "" "cpu seconds" "main-thread wake-ups"
printf '%-22s %12s %22s\n' "tavro-host" "$host_cpu" "$host_wakeups"
printf '%-22s %12s %22s\n' "node (backend alone)" "$node_cpu" "$node_wakeups"
