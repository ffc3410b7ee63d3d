#!/usr/bin/env bash
# Start-up and memory of the host on a desktop: the time from process start to
# the example page's first load finished, and the peak memory of the whole
# process tree (the host and the web engine's processes), for `tavro-host --gui`
# and, in the same run, for the same page and backend opened without the host:
# the system's node for the backend and Debian's chromium in app mode.
# Everything runs under its own Xvfb display.
#
#   scripts/bench-gui.sh [runs (default 3)] [seconds of sampling after the load (default 5)]
#
# Figures are medians over the runs. Memory is sampled every 100 ms from /proc:
# RSS summed over the tree (shared pages counted in every process) and PSS
# (shared pages split between the processes that map them).
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${1:-3}"
settle="${2:-5}"
load_timeout=30
host_mark="Tavro: platform: first load finished"
page_mark='"tavro-page-loaded"'

if [ -z "${TAVRO_BENCH_DISPLAY:-}" ]; then
  command -v chromium >/dev/null 2>&1 || TAVRO_EXTRA_PACKAGES=chromium bash scripts/setup.sh
  command -v chromium >/dev/null 2>&1 || { echo "bench-gui: chromium is missing" >&2; exit 1; }
  command -v node >/dev/null 2>&1 || { echo "bench-gui: the system's node is missing" >&2; exit 1; }
  bash scripts/setup.sh >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target tavro-host >/dev/null
  exec env TAVRO_BENCH_DISPLAY=xvfb xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/scripts/$(basename "${BASH_SOURCE[0]}")" "$@"
fi

work="$(mktemp -d)"
# The run in progress, for the clean-up: its tag, process-group leaders and sampler.
run_tag=""
run_groups=()
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
  [ -n "$run_tag" ] && stop_run "$run_tag" "${run_groups[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A sleep that a signal interrupts (the trap runs only between commands).
pause() { sleep "$1" & wait $!; }

# The processes of one run: every process below the given ones, themselves
# included, from /proc's parent links, and every process whose environment
# carries the run's tag (helpers that detach themselves, such as chromium's
# crash handler, are no one's children).
tree() {
  local tag="$1"; shift
  local -A children=()
  local stat line rest pid ppid
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid="${line%% *}"
    rest="${line##*) }"
    rest="${rest#* }"
    ppid="${rest%% *}"
    children[$ppid]+=" $pid"
  done
  local queue=("$@") p environ
  local -A seen=()
  while [ "${#queue[@]}" -gt 0 ]; do
    p="${queue[0]}"
    queue=("${queue[@]:1}")
    seen[$p]=1
    # shellcheck disable=SC2206
    queue+=(${children[$p]:-})
  done
  while read -r environ; do
    p="${environ#/proc/}"
    seen[${p%%/*}]=1
  done < <(grep -lazxF -- "TAVRO_BENCH_RUN=$tag" /proc/[0-9]*/environ 2>/dev/null || true)
  echo "${!seen[*]}"
}

# RSS and PSS of the processes, in kB.
memory() {
  local rss=0 pss=0 p key value
  for p in "$@"; do
    while read -r key value _; do
      case "$key" in
        Rss:) rss=$((rss + value)) ;;
        Pss:) pss=$((pss + value)) ;;
      esac
    done 2>/dev/null <"/proc/$p/smaps_rollup" || true
  done
  echo "$rss $pss"
}

# Samples a run's processes every 100 ms until the stop file appears; then
# writes the peaks (kB) to the output file.
sample() {
  local stopfile="$1" outfile="$2"; shift 2
  local peak_rss=0 peak_pss=0 rss pss
  # shellcheck disable=SC2046
  while [ ! -e "$stopfile" ] && [ -d "$work" ]; do
    read -r rss pss < <(memory $(tree "$@"))
    [ "$rss" -gt "$peak_rss" ] && peak_rss="$rss"
    [ "$pss" -gt "$peak_pss" ] && peak_pss="$pss"
    sleep 0.1
  done
  echo "$peak_rss $peak_pss" >"$outfile"
}

# Ends a run: its process groups first, then whatever of it left them.
stop_run() {
  local tag="$1"; shift
  local stragglers leader i
  stragglers="$(tree "$tag" "$@")"
  for leader in "$@"; do kill -TERM -- "-$leader" 2>/dev/null || true; done
  for leader in "$@"; do
    for i in $(seq 50); do
      kill -0 -- "-$leader" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$leader" 2>/dev/null || true
  done
  # shellcheck disable=SC2086
  kill -TERM $stragglers 2>/dev/null || true
  sleep 0.2
  # shellcheck disable=SC2086
  kill -KILL $stragglers 2>/dev/null || true
}

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/3213) 2>/dev/null; }

calc() { awk "BEGIN { printf \"%.6f\\n\", $* }"; }
# Microseconds since the epoch, from the shell itself (no fork).
now_us() { local t="${EPOCHREALTIME//[.,]/}"; echo "$((10#$t))"; }

# Waits until a line containing the mark is in the log, for at most
# $load_timeout seconds or until the process that prints it ends. Sets
# elapsed to the seconds since start, or to why it gave up.
wait_for_mark() {
  local mark="$1" log="$2" start="$3" printer="$4"
  local now
  while :; do
    now="$(now_us)"
    if grep -qF -- "$mark" "$log"; then
      elapsed="$(calc "($now - $start) / 1000000")"
      return 0
    fi
    kill -0 "$printer" 2>/dev/null || { elapsed="exited"; return 1; }
    [ "$((now - start))" -gt "$((load_timeout * 1000000))" ] && { elapsed="timeout"; return 1; }
    pause 0.02
  done
}

# One measurement of the run started under run_tag with the given
# process-group leaders, the first of which prints the mark into the log:
# waits for the mark, samples $settle seconds more, stops everything. Sets
# result to: seconds-to-load peak-rss-kB peak-pss-kB.
measure() {
  local label="$1" mark="$2" log="$3" start="$4"; shift 4
  local stopfile="$work/stop" peaks="$work/peaks" status=0
  rm -f "$stopfile" "$peaks"
  run_groups=("$@")
  sample "$stopfile" "$peaks" "$run_tag" "$@" &
  sampler=$!
  wait_for_mark "$mark" "$log" "$start" "$1" || status=$?
  if [ "$status" -eq 0 ]; then pause "$settle"; fi
  touch "$stopfile"
  wait "$sampler" || true
  sampler=""
  stop_run "$run_tag" "$@"
  run_tag=""
  run_groups=()
  if [ "$status" -ne 0 ]; then
    if [ "$elapsed" = "timeout" ]; then
      echo "bench-gui: $label did not print \"$mark\" within ${load_timeout} s" >&2
    else
      echo "bench-gui: $label exited before printing \"$mark\"" >&2
    fi
    echo "--- last lines of its output:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  local rss pss
  read -r rss pss <"$peaks"
  result="$elapsed $rss $pss"
}

# The backend shares its fixed port with anything else on the machine; a run
# whose backend could not listen is reported, since its figures lack it.
check_backend() {
  if grep -qF "is already in use" "$2"; then
    echo "bench-gui: $1: the backend could not listen on 127.0.0.1:3213 (in use elsewhere); this run's figures lack it" >&2
  fi
}

wait_for_free_port() {
  local i
  for i in $(seq 50); do port_in_use || return 0; pause 0.1; done
}

run_host() {
  local home="$work/host-home-$1" log="$work/host-$1.log" start
  mkdir -p "$home"
  wait_for_free_port
  run_tag="host-$1-$$"
  start="$(now_us)"
  TAVRO_BENCH_RUN="$run_tag" setsid build-release/bin/tavro-host --gui --home "$home" </dev/null >"$log" 2>&1 &
  measure "tavro-host --gui" "$host_mark" "$log" "$start" $!
  check_backend "tavro-host run $1" "$log"
}

run_browser() {
  local home="$work/browser-home-$1" profile="$work/profile-$1" log="$work/chromium-$1.log" start
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  mkdir -p "$home" "$profile"
  wait_for_free_port
  run_tag="browser-$1-$$"
  start="$(now_us)"
  TAVRO_BENCH_RUN="$run_tag" TAVRO_LOG_DIR="$home" setsid node Resources/public/nodejs-project/main.js \
    </dev/null >"$work/node-$1.log" 2>&1 &
  local node=$!
  TAVRO_BENCH_RUN="$run_tag" setsid chromium --app="file://$root/Resources/public/index.html" \
    --user-data-dir="$profile" --no-first-run --no-default-browser-check --disable-background-networking \
    --disable-component-update --disable-sync --disable-gpu "${sandbox[@]}" --enable-logging=stderr --v=0 \
    </dev/null >"$log" 2>&1 &
  measure "node + chromium --app" "$page_mark" "$log" "$start" $! "$node"
  check_backend "node + chromium run $1" "$work/node-$1.log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

host_rows=()
browser_rows=()
for i in $(seq "$runs"); do
  run_host "$i"
  host_rows+=("$result")
  run_browser "$i"
  browser_rows+=("$result")
done

column_median() { local n="$1"; shift; printf '%s\n' "$@" | awk -v n="$n" '{ print $n }' | median; }
host_load="$(column_median 1 "${host_rows[@]}")"
host_rss="$(column_median 2 "${host_rows[@]}")"
host_pss="$(column_median 3 "${host_rows[@]}")"
browser_load="$(column_median 1 "${browser_rows[@]}")"
browser_rss="$(column_median 2 "${browser_rows[@]}")"
browser_pss="$(column_median 3 "${browser_rows[@]}")"

printf 'median of %s run(s) under Xvfb; memory sampled every 100 ms until %s s after the load\n' "$runs" "$settle"
printf '%-32s %16s %16s %16s\n' "" "first load (s)" "peak RSS (MB)" "peak PSS (MB)"
row() { printf '%-32s %16.2f %16.1f %16.1f\n' "$1" "$2" "$(calc "$3 / 1024")" "$(calc "$4 / 1024")"; }
row "tavro-host --gui" "$host_load" "$host_rss" "$host_pss"
row "node + chromium --app" "$browser_load" "$browser_rss" "$browser_pss"
printf '%-32s %16.2f %16.2f %16.2f\n' "ratio host / (node + chromium)" \
  "$(calc "$host_load / $browser_load")" "$(calc "$host_rss / $browser_rss")" "$(calc "$host_pss / $browser_pss")"
