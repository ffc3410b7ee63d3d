#!/usr/bin/env bash
# The host on a desktop beside the same page and backend opened without it:
# `tavro-host --gui` against the same embedded runtime (tavro-runtime-alone)
# running the same main.js with the page in Debian's chromium in app mode.
# Everything runs in a network namespace of the script's own, on one Xvfb
# display; each side under a session bus of its own (dbus-run-session) that
# starts no service on demand, so neither tree holds a desktop portal or an
# accessibility bus started for it. Each side's figures are for its whole
# process tree (the bus, the host or the browser and the runtime, every
# helper process they start):
#   - first load: start to the page's load event (the host's "first load
#     finished", the page's console mark in chromium), and beside it start
#     to the track list shown (the host's page asked through its console);
#   - memory $settle seconds after the load: USS (private pages), PSS
#     (shared pages split between the processes mapping them: it moves with
#     whatever else runs, so it is the headline only on a quiet machine) and
#     summed RSS;
#   - idle CPU: from /proc/PID/task/*/schedstat over a window that opens
#     then; both sides poll the login flag from inside their own process at
#     the same rate (the peer through bench-gui-peer-backend.js).
# Beside them, the engine alone (tavro-engine-alone: one window and web view
# loading the same page, drawn as the host draws, with the peer's backend)
# for its first load and its track list: how much of the host's start is the
# engine's own. And the host with a music folder of 1,000 tracks, on a home
# it started with once before (the backend's index, where it keeps one): start
# to the track list shown.
# The peer's page (and the engine alone's) comes from file://, whose requests
# the backend would refuse (it knows the host's page by its origin);
# bench-gui-peer-backend.js lets it answer that page the same way, so that
# every page loads the track list and the first track's metadata, as the app
# does.
# Medians of interleaved runs, the side that goes first changing run by run.
#
#   scripts/bench-gui.sh [runs (default 5, at least 5)] [window seconds (default 15)] [settle seconds (default 5)]
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
runs="${1:-5}"
window="${2:-15}"
settle="${3:-5}"
[ "$runs" -ge 5 ] || { echo "bench-gui: at least 5 runs" >&2; exit 2; }
load_timeout=60
library_tracks=1000
host_mark="Tavro: platform: first load finished"
page_mark='"tavro-page-loaded"'
engine=build-release/bin/tavro-engine-alone
engine_mark="tavro-engine-alone: first load finished"
engine_list_mark="tavro-engine-alone: mark"

if [ -z "${TAVRO_BENCH_NETNS:-}" ]; then
  command -v chromium >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=chromium bash scripts/setup.sh
  command -v chromium >/dev/null 2>&1 || { echo "bench-gui: chromium is missing" >&2; exit 1; }
  command -v dbus-run-session >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=dbus-daemon bash scripts/setup.sh
  build_release tavro-engine-alone
fi
run_in_private_network "$@"
if [ -z "${TAVRO_BENCH_DISPLAY:-}" ]; then
  exec env TAVRO_BENCH_DISPLAY=xvfb xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/scripts/$(basename "${BASH_SOURCE[0]}")" "$@"
fi

work="$(mktemp -d)"
bus_config="$work/session.conf"
write_session_bus_config "$bus_config" "$work"
# The run in progress, for the clean-up: its tag and process-group leader;
# and when it started.
run_tag=""
run_leader=""
run_start=0
cleanup() {
  [ -n "$run_tag" ] && stop_run
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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


seconds_since_start() { awk -v d="$(($(now_us) - run_start))" 'BEGIN { printf "%.3f\n", d / 1e6 }'; }
run_failed() {
  echo "bench-gui: $run_tag: $1 within ${load_timeout} s; the last lines of its output:" >&2
  tail -n 20 "$2" >&2
  return 1
}
timed_out() { ! kill -0 "$run_leader" 2>/dev/null || [ "$(($(now_us) - run_start))" -gt "$((load_timeout * 1000000))" ]; }

# Waits for the mark in the log; prints the seconds since start.
wait_for_mark() {
  local mark="$1" log="$2"
  until grep -qF -- "$mark" "$log"; do
    timed_out && { run_failed "no \"$mark\"" "$log"; return 1; }
    nap 0.005
  done
  seconds_since_start
}

# Waits, inside the host's page, until it shows at least $1 tracks, looking
# every 10 ms as the engine alone does; prints the seconds since start at
# which the page saw them (its own clock, so that the console's round trips
# and this script's polling do not count).
wait_for_tracks() {
  local want="$1" log="$2" seen
  local js="new Promise(r => { (function look() { if ($track_count_js >= $want) r(String(Math.round((performance.timeOrigin + performance.now()) * 1000))); else setTimeout(look, 10); })(); })"
  until seen="$(host_eval "$js" 2>/dev/null)"; do
    timed_out && { run_failed "fewer than $want tracks shown" "$log"; return 1; }
    nap 0.01
  done
  seen="${seen//\"/}"
  awk -v d="$((seen - run_start))" 'BEGIN { printf "%.3f\n", d / 1e6 }'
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
# closes it. Appends "load-s rss-kB pss-kB cpu-ms/s runs/s uss-kB list-s" to
# $1 and keeps the per-process figures in $1-$2.pss and $1-$2.cpu.
after_load() {
  local out="$1" i="$2" load="$3" list="$4" rss pss uss opened seconds processes
  nap "$settle"
  processes="$(tree)"
  # shellcheck disable=SC2086
  read -r rss pss uss < <(memory_kb $processes)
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
  echo "$load $rss $pss $(awk '{ c += $2; r += $3 } END { print c, r }' "$out-$i.cpu") $uss $list" >>"$out"
  stop_run
}

# Opens run $2 of side $1: waits for the port, tags the run, notes its start.
open_run() {
  wait_for_free_port
  run_tag="$1-$2-$$"
  run_start="$(now_us)"
}

# start_host SIDE ROUND HOME [environment...]: the host with its console.
start_host() {
  local side="$1" i="$2" home="$3" base="$work/$1-$2"
  shift 3
  mkdir -p "$home"
  rm -f "$base.in"
  mkfifo "$base.in"
  open_run "$side" "$i"
  env TAVRO_BENCH_RUN="$run_tag" "$@" setsid dbus-run-session --config-file="$bus_config" -- \
    "$host" --gui --console --home "$home" <"$base.in" >"$base.out" 2>"$base.log" &
  run_leader=$!
  host_console_attach "$base.in" "$base.out"
}

run_host() {
  local load list
  start_host host "$1" "$work/host-home-$1"
  load="$(wait_for_mark "$host_mark" "$work/host-$1.log")" || exit 1
  list="$(wait_for_tracks 1 "$work/host-$1.log")" || exit 1
  after_load "$work/host" "$1" "$load" "$list"
}

# The host with the large music folder, on the home it has started with
# before: start to the whole list shown; the run stops at once.
library_home="$work/library-home"
run_library() {
  local load list
  start_host library "$1" "$library_home" TAVRO_MUSIC_DIR="$work/library"
  load="$(wait_for_mark "$host_mark" "$work/library-$1.log")" || exit 1
  list="$(wait_for_tracks "$library_tracks" "$work/library-$1.log")" || exit 1
  echo "$load $list" >>"$work/library-times"
  stop_run
}

run_browser() {
  local home="$work/browser-home-$1" profile="$work/profile-$1" log="$work/chromium-$1.log" load
  local sandbox=""
  [ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
  mkdir -p "$home/Documents" "$profile"
  open_run browser "$1"
  # The runtime and the browser start together, as the host starts both.
  TAVRO_BENCH_RUN="$run_tag" TAVRO_LOG_DIR="$home/Documents" setsid dbus-run-session --config-file="$bus_config" -- bash -c '
    "$1" "$2" "$3" >"$4" 2>&1 &
    exec chromium --app="file://$5/Resources/public/index.html" --user-data-dir="$6" --no-first-run \
      --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
      --disable-gpu $7 --enable-logging=stderr --v=0' \
    peer "$peer" scripts/bench-gui-peer-backend.js "$backend_script" "$work/node-$1.log" "$root" "$profile" "$sandbox" </dev/null >"$log" 2>&1 &
  run_leader=$!
  load="$(wait_for_mark "$page_mark" "$log")" || exit 1
  after_load "$work/browser" "$1" "$load" nan
}

# The first load and the track list; the run stops at once.
run_engine() {
  local home="$work/engine-home-$1" log="$work/engine-$1.log" load list
  mkdir -p "$home/Documents"
  open_run engine "$1"
  TAVRO_BENCH_RUN="$run_tag" TAVRO_LOG_DIR="$home/Documents" setsid dbus-run-session --config-file="$bus_config" -- bash -c '
    "$1" "$2" "$3" >"$4" 2>&1 &
    exec "$5" "file://$6/Resources/public/index.html" "$7"' \
    peer "$peer" scripts/bench-gui-peer-backend.js "$backend_script" "$work/engine-node-$1.log" "$engine" "$root" \
    "$track_count_js > 0" </dev/null >"$log" 2>&1 &
  run_leader=$!
  load="$(wait_for_mark "$engine_mark" "$log")" || exit 1
  list="$(wait_for_mark "$engine_list_mark" "$log")" || exit 1
  echo "$load $list" >>"$work/engine"
  stop_run
}

# The large folder: one short file, copied into albums of 20 tracks.
mkdir -p "$work/library"
gst-launch-1.0 -q audiotestsrc num-buffers=20 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
  ! taginject tags="title=Bench,artist=Bench,album=Bench" ! audioconvert ! vorbisenc ! oggmux \
  ! filesink location="$work/one.ogg"
for ((n = 0; n < library_tracks; n++)); do
  album="$work/library/album-$((n / 20))"
  mkdir -p "$album"
  cp "$work/one.ogg" "$album/track-$((n % 20)).ogg"
done
# Once before the rounds, on the home the library runs keep.
run_library 0
: >"$work/library-times"

: >"$work/host"; : >"$work/browser"; : >"$work/engine"
for i in $(seq "$runs"); do in_turn "$i" run_host run_browser run_engine run_library; done

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# goal TITLE VALUE LIMIT
goal() {
  awk -v t="$1" -v v="$2" -v g="$3" 'BEGIN {
    verdict = (v == "-" || v == "nan") ? "no figure" : (v + 0 <= g + 0 ? "met" : "not met")
    printf "%-58s %8s  goal <= %-5s %s\n", t, v, g, verdict }'
}
quiet=no
machine_is_quiet && quiet=yes
echo "bench-gui, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs in turn under Xvfb, in a private network namespace;"
echo "memory ${settle} s after the first load, then a ${window} s CPU window"
describe_machine
echo "peer's browser: $(chromium --version 2>/dev/null | head -n1); host's engine: WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0)"
echo "each side under dbus-run-session with no services started on demand (no portal, no accessibility bus on either side);"
echo "both sides poll the login flag from inside their own process (GET /__qishui-open-flag every 1.5 s)"
table_head
row "first load (s)" "$(column_median 1 "$work/host")" "$(column_median 1 "$work/browser")"
printf '%-44s %12s %12s\n' "start to the track list shown (s)" "$(column_median 7 "$work/host")" "-"
uss_row() { row "USS, whole tree (MB)" "$(mb "$(column_median 6 "$work/host")")" "$(mb "$(column_median 6 "$work/browser")")"; }
pss_row() { row "PSS, whole tree (MB)" "$(mb "$(column_median 3 "$work/host")")" "$(mb "$(column_median 3 "$work/browser")")"; }
# The headline first: PSS on a quiet machine, USS otherwise.
if [ "$quiet" = yes ]; then pss_row; uss_row; else uss_row; pss_row; fi
row "RSS summed over the tree (MB)" "$(mb "$(column_median 2 "$work/host")")" "$(mb "$(column_median 2 "$work/browser")")"
row "idle CPU, whole tree (ms/s)" "$(column_median 4 "$work/host")" "$(column_median 4 "$work/browser")"
row "times run on a CPU, whole tree (1/s)" "$(column_median 5 "$work/host")" "$(column_median 5 "$work/browser")"
if [ "$quiet" = yes ]; then
  echo "(a quiet machine at the end: load average $(cut -d' ' -f1 /proc/loadavg); PSS is the memory headline)"
else
  echo "(not a quiet machine: load average $(cut -d' ' -f1 /proc/loadavg); PSS moves with what else runs, so USS is the headline)"
fi
echo
echo "the engine alone (tavro-engine-alone), first load and track list, in the same rounds:"
table_head host engine
row "first load (s)" "$(column_median 1 "$work/host")" "$(column_median 1 "$work/engine")"
row "start to the track list shown (s)" "$(column_median 7 "$work/host")" "$(column_median 2 "$work/engine")"
table_head engine peer
row "first load (s)" "$(column_median 1 "$work/engine")" "$(column_median 1 "$work/browser")"
echo
echo "the host with $library_tracks tracks in its music folder, started before on the same home:"
printf '%-44s %12s\n' "first load (s)" "$(column_median 1 "$work/library-times")"
printf '%-44s %12s\n' "start to all $library_tracks tracks shown (s)" "$(column_median 2 "$work/library-times")"
echo
echo "goals:"
goal "first load / the engine alone's" "$(ratio "$(column_median 1 "$work/host")" "$(column_median 1 "$work/engine")")" 1.00
goal "$library_tracks tracks shown / the engine alone's first load" \
  "$(ratio "$(column_median 2 "$work/library-times")" "$(column_median 1 "$work/engine")")" 1.3
goal "idle times run on a CPU / chromium --app" "$(ratio "$(column_median 5 "$work/host")" "$(column_median 5 "$work/browser")")" 1.0
goal "idle CPU / the peer (both polling in-process)" "$(ratio "$(column_median 4 "$work/host")" "$(column_median 4 "$work/browser")")" 0.8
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
