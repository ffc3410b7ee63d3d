#!/usr/bin/env bash
# The host on a desktop beside the same page and backend opened without it:
# `tavro-host --gui` against the same embedded runtime (tavro-runtime-alone)
# running the same main.js with the page in Debian's chromium in app mode.
# Both sides start under a session bus of their own (dbus-run-session), on
# one Xvfb display, and each side's figures are for its whole process tree
# (the bus, the host or the browser and the runtime, every helper process
# they start):
#   - first load: start to the page's load event (the host's "first load
#     finished", the page's console mark in chromium);
#   - memory: PSS of the tree (shared pages split between the processes that
#     map them) $settle seconds after the load, RSS beside it;
#   - idle CPU: from /proc/PID/task/*/schedstat over a window that opens
#     then; the peer's backend answers the same login flag polls as the
#     host's, made by an outside poller counted in the peer's tree.
# Beside them, the engine alone (tavro-engine-alone: one window and web view
# loading the same page, drawn as the host draws, with the peer's backend) for
# its first load only: how much of the host's first load is the engine's own.
# The peer's page (and the engine alone's) comes from file://, whose requests
# the backend would refuse (it knows the host's page by its origin);
# bench-gui-peer-backend.js lets it answer that page the same way, so that
# every page loads the track list and the first track's metadata, as the app
# does.
# Medians of interleaved runs (host, peer, host, peer, ...).
#
#   scripts/bench-gui.sh [runs (default 5, at least 5)] [window seconds (default 15)] [settle seconds (default 5)]
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
runs="${1:-5}"
window="${2:-15}"
settle="${3:-5}"
[ "$runs" -ge 5 ] || { echo "bench-gui: at least 5 runs" >&2; exit 2; }
load_timeout=30
host_mark="Tavro: platform: first load finished"
page_mark='"tavro-page-loaded"'
engine=build-release/bin/tavro-engine-alone
engine_mark="tavro-engine-alone: first load finished"

if [ -z "${TAVRO_BENCH_DISPLAY:-}" ]; then
  command -v chromium >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=chromium bash scripts/setup.sh
  command -v chromium >/dev/null 2>&1 || { echo "bench-gui: chromium is missing" >&2; exit 1; }
  command -v dbus-run-session >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=dbus-daemon bash scripts/setup.sh
  build_release tavro-engine-alone
  exec env TAVRO_BENCH_DISPLAY=xvfb xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/scripts/$(basename "${BASH_SOURCE[0]}")" "$@"
fi

work="$(mktemp -d)"
# The run in progress, for the clean-up: its tag and process-group leader;
# and when it started.
run_tag=""
run_leader=""
run_start=0
poller=""
cleanup() {
  [ -n "$poller" ] && kill "$poller" 2>/dev/null
  [ -n "$run_tag" ] && stop_run
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The run's processes: everything below its leader and the poller, and every
# process whose environment carries the run's tag (helpers that detach
# themselves, such as chromium's crash handler, are no one's children).
tree() {
  local p environ
  local -A seen=()
  # shellcheck disable=SC2046
  for p in $(descendants "$run_leader" ${poller:+"$poller"}); do seen[$p]=1; done
  while read -r environ; do
    p="${environ#/proc/}"
    seen[${p%%/*}]=1
  done < <(grep -lazxF -- "TAVRO_BENCH_RUN=$run_tag" /proc/[0-9]*/environ 2>/dev/null || true)
  echo "${!seen[*]}"
}

# Like thread_cpu, with each thread named by its process, so that a window's
# figures add up per process name (a thread that ends inside the window
# takes nothing away).
process_cpu() {
  local p name
  for p in "$@"; do
    read -r name 2>/dev/null <"/proc/$p/comm" || continue
    thread_cpu "$p" | awk -v n="${name// /_}" '{ $3 = n; print }'
  done
}

stop_run() {
  local stragglers i
  stragglers="$(tree)"
  kill -TERM -- "-$run_leader" 2>/dev/null || true
  for i in $(seq 50); do
    kill -0 -- "-$run_leader" 2>/dev/null || break
    nap 0.1
  done
  kill -KILL -- "-$run_leader" 2>/dev/null || true
  # shellcheck disable=SC2086
  kill -TERM $stragglers 2>/dev/null || true
  nap 0.2
  # shellcheck disable=SC2086
  kill -KILL $stragglers 2>/dev/null || true
  wait "$run_leader" 2>/dev/null || true
  run_tag=""
  run_leader=""
}

# Waits for the mark in the log; prints the seconds since start.
wait_for_mark() {
  local mark="$1" log="$2" start="$3" now
  while :; do
    now="$(now_us)"
    if grep -qF -- "$mark" "$log"; then
      awk -v d="$((now - start))" 'BEGIN { printf "%.3f\n", d / 1e6 }'
      return 0
    fi
    if ! kill -0 "$run_leader" 2>/dev/null || [ "$((now - start))" -gt "$((load_timeout * 1000000))" ]; then
      echo "bench-gui: no \"$mark\" within ${load_timeout} s; the last lines of its output:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    nap 0.005
  done
}

# PSS (kB) per process name, the processes of a name summed.
pss_by_name() {
  local p name key value pss
  for p in "$@"; do
    read -r name 2>/dev/null <"/proc/$p/comm" || continue
    pss=0
    while read -r key value _; do
      [ "$key" = "Pss:" ] && pss="$value"
    done 2>/dev/null <"/proc/$p/smaps_rollup" || true
    echo "${name// /_} $pss"
  done | awk '{ s[$1] += $2 } END { for (n in s) print n, s[n] }'
}

# After the load: settles, takes the tree's memory, opens the CPU window and
# closes it. Appends "load-s rss-kB pss-kB cpu-ms/s runs/s" to $1 and keeps
# the per-process figures in $1-$2.pss and $1-$2.cpu.
after_load() {
  local out="$1" i="$2" load="$3" rss pss opened seconds processes
  nap "$settle"
  processes="$(tree)"
  # shellcheck disable=SC2086
  read -r rss pss < <(memory_kb $processes)
  # shellcheck disable=SC2086
  pss_by_name $processes >"$out-$i.pss"
  # shellcheck disable=SC2086
  process_cpu $processes >"$work/before"
  opened="$(now_us)"
  nap "$window"
  # shellcheck disable=SC2046
  process_cpu $(tree) >"$work/after"
  seconds="$(awk -v d="$(($(now_us) - opened))" 'BEGIN { print d / 1e6 }')"
  cpu_by_name "$work/before" "$work/after" "$seconds" >"$out-$i.cpu"
  echo "$load $rss $pss $(awk '{ c += $2; r += $3 } END { print c, r }' "$out-$i.cpu")" >>"$out"
  [ -n "$poller" ] && { kill "$poller" 2>/dev/null; wait "$poller" 2>/dev/null || true; poller=""; }
  stop_run
}

# Opens run $2 of side $1: waits for the port, tags the run, notes its start.
open_run() {
  wait_for_free_port
  run_tag="$1-$2-$$"
  run_start="$(now_us)"
}

run_host() {
  local home="$work/host-home-$1" log="$work/host-$1.log" load
  mkdir -p "$home"
  open_run host "$1"
  TAVRO_BENCH_RUN="$run_tag" setsid dbus-run-session -- "$host" --gui --home "$home" </dev/null >"$log" 2>&1 &
  run_leader=$!
  load="$(wait_for_mark "$host_mark" "$log" "$run_start")" || exit 1
  after_load "$work/host" "$1" "$load"
}

run_browser() {
  local home="$work/browser-home-$1" profile="$work/profile-$1" log="$work/chromium-$1.log" load
  local sandbox=""
  [ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
  mkdir -p "$home/Documents" "$profile"
  open_run browser "$1"
  # The runtime and the browser start together, as the host starts both.
  TAVRO_BENCH_RUN="$run_tag" TAVRO_LOG_DIR="$home/Documents" setsid dbus-run-session -- bash -c '
    "$1" "$2" "$3" >"$4" 2>&1 &
    exec chromium --app="file://$5/Resources/public/index.html" --user-data-dir="$6" --no-first-run \
      --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
      --disable-gpu $7 --enable-logging=stderr --v=0' \
    peer "$peer" scripts/bench-gui-peer-backend.js "$backend_script" "$work/node-$1.log" "$root" "$profile" "$sandbox" </dev/null >"$log" 2>&1 &
  run_leader=$!
  load="$(wait_for_mark "$page_mark" "$log" "$run_start")" || exit 1
  until listening; do nap 0.01; done
  poll_flag_forever &
  poller=$!
  after_load "$work/browser" "$1" "$load"
}

# The first load only; the run stops at once.
run_engine() {
  local home="$work/engine-home-$1" log="$work/engine-$1.log" load
  mkdir -p "$home/Documents"
  open_run engine "$1"
  TAVRO_BENCH_RUN="$run_tag" TAVRO_LOG_DIR="$home/Documents" setsid dbus-run-session -- bash -c '
    "$1" "$2" "$3" >"$4" 2>&1 &
    exec "$5" "file://$6/Resources/public/index.html"' \
    peer "$peer" scripts/bench-gui-peer-backend.js "$backend_script" "$work/engine-node-$1.log" "$engine" "$root" \
    </dev/null >"$log" 2>&1 &
  run_leader=$!
  load="$(wait_for_mark "$engine_mark" "$log" "$run_start")" || exit 1
  echo "$load" >>"$work/engine"
  stop_run
}

: >"$work/host"; : >"$work/browser"; : >"$work/engine"
for i in $(seq "$runs"); do
  run_host "$i"
  run_browser "$i"
  run_engine "$i"
done

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# One process name's CPU (column n) over one side's runs, median (0 where absent).
echo "bench-gui, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs under Xvfb and dbus-run-session;"
echo "memory ${settle} s after the first load, then a ${window} s CPU window"
describe_machine
echo "peer's browser: $(chromium --version 2>/dev/null | head -n1); host's engine: WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0)"
echo "the peer's backend is polled from outside as the host polls its own (GET /__qishui-open-flag every 1.5 s); the poller is in its tree"
table_head
row "first load (s)" "$(column_median 1 "$work/host")" "$(column_median 1 "$work/browser")"
row "PSS, whole tree (MB)" "$(mb "$(column_median 3 "$work/host")")" "$(mb "$(column_median 3 "$work/browser")")"
row "RSS summed over the tree (MB)" "$(mb "$(column_median 2 "$work/host")")" "$(mb "$(column_median 2 "$work/browser")")"
row "idle CPU, whole tree (ms/s)" "$(column_median 4 "$work/host")" "$(column_median 4 "$work/browser")"
row "idle CPU, peer's tree less its poller (ms/s)" "$(column_median 4 "$work/host")" \
  "$(for i in $(seq "$runs"); do awk '$1 != "bash" { s += $2 } END { print s + 0 }' "$work/browser-$i.cpu"; done | median)"
row "times run on a CPU, whole tree (1/s)" "$(column_median 5 "$work/host")" "$(column_median 5 "$work/browser")"
echo
echo "the engine alone (tavro-engine-alone), first load only, in the same rounds:"
table_head host engine
row "first load (s)" "$(column_median 1 "$work/host")" "$(column_median 1 "$work/engine")"
table_head engine peer
row "first load (s)" "$(column_median 1 "$work/engine")" "$(column_median 1 "$work/browser")"
# One listing per measure: each side's process names with their medians.
#   by_name TITLE SUFFIX COLUMN [FORMAT]  (FORMAT: a command the median goes through)
by_name() {
  local title="$1" suffix="$2" n="$3" format="${4:-echo}" k h p
  local -a host_names peer_names
  echo
  echo "$title"
  printf '%-24s %10s    %-24s %10s\n' "host" "" "peer" ""
  mapfile -t host_names < <(cat "$work"/host-[0-9]*"$suffix" | awk '{ print $1 }' | sort -u)
  mapfile -t peer_names < <(cat "$work"/browser-[0-9]*"$suffix" | awk '{ print $1 }' | sort -u)
  for ((k = 0; k < ${#host_names[@]} || k < ${#peer_names[@]}; k++)); do
    h="${host_names[k]:-}" p="${peer_names[k]:-}"
    printf '%-24s %10s    %-24s %10s\n' "$h" "${h:+$("$format" "$(named_median "$work/host" "$suffix" "$h" "$n")")}" \
      "$p" "${p:+$("$format" "$(named_median "$work/browser" "$suffix" "$p" "$n")")}"
  done
}
by_name "PSS per process name (MB; a name's processes summed):" .pss 2 mb
by_name "idle CPU per process name (ms/s):" .cpu 2
