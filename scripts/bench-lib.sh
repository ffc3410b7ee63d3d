# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): the release build, the
# private network, the rotating order of the sides, the clock, waits without
# forks, the backend's port, CPU time from schedstat, memory from
# smaps_rollup, medians and the table.
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1
host=build-release/bin/tavro-host
peer=build-release/bin/tavro-runtime-alone
# shellcheck disable=SC2034 # used by the scripts that source this
backend_script=Resources/public/nodejs-project/main.js

# build_release [more targets]
build_release() {
  bash scripts/setup.sh >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${TAVRO_BENCH_JOBS:-6}" --target tavro-host tavro-runtime-alone "$@" >/dev/null
}

# A short wait without a fork: a read that times out on a pipe nobody writes.
exec {bench_nap}<> <(:)
nap() { read -r -t "$1" -u "$bench_nap" _ || true; }
now_us() { local t="${EPOCHREALTIME//[.,]/}"; echo "$((10#$t))"; }

# Whether anything listens on 127.0.0.1:3213 (port 0x0C8D, state 0A), read
# from /proc without connecting, so that the probe costs the measured
# processes nothing.
listening() {
  local _sl address _remote state _rest
  while read -r _sl address _remote state _rest; do
    [ "$address" = "0100007F:0C8D" ] && [ "$state" = "0A" ] && return 0
  done </proc/net/tcp
  return 1
}

wait_for_free_port() {
  for _ in $(seq 200); do listening || return 0; nap 0.05; done
  echo "bench: something else listens on 127.0.0.1:3213" >&2
  exit 1
}

# Runs the calling script again (once) in a network namespace of its own
# with only the loopback up: the hosts and peers bind 127.0.0.1:3213, which
# other programs on the machine may hold.
#   run_in_private_network "$@"   (after the build, before anything starts)
run_in_private_network() {
  [ -n "${TAVRO_BENCH_NETNS:-}" ] && return 0
  exec unshare -n env TAVRO_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' \
    "$root/scripts/$(basename "${BASH_SOURCE[1]}")" "$@"
}

# in_turn ROUND SIDE...: calls each SIDE (a function, given the round),
# beginning with the ROUND-th and going round, so that no side always runs
# first (nor always right after the same other side's clean-up).
in_turn() {
  local round="$1" k
  shift
  local -a sides=("$@")
  for ((k = 0; k < ${#sides[@]}; k++)); do "${sides[(k + round - 1) % ${#sides[@]}]}" "$round"; done
}

# write_session_bus_config FILE DIR: a session bus listening in DIR that
# starts no service on demand (neither side's tree then holds a desktop
# portal or an accessibility bus started for it); for dbus-run-session
# --config-file.
write_session_bus_config() {
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=$2</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
}

# Whether the machine was quiet (load average over the last minute below 1):
# only then do PSS figures say something of the program alone.
machine_is_quiet() { awk '{ exit !($1 < 1.0) }' /proc/loadavg; }

# Time on the CPU of every thread of the given processes, one line per
# thread: "pid tid name nanoseconds times-run" (schedstat's first and third
# fields; a thread is run once per wake-up or preemption). Threads that end in
# between are simply absent.
thread_cpu() {
  local p t name ns _wait slices
  for p in "$@"; do
    for t in /proc/"$p"/task/[0-9]*; do
      read -r ns _wait slices 2>/dev/null <"$t/schedstat" || continue
      read -r name 2>/dev/null <"$t/comm" || continue
      echo "$p ${t##*/} ${name// /_} $ns $slices"
    done
  done
}

# Joins two thread_cpu snapshots into "name ms-per-second runs-per-second"
# lines, one per thread name (threads of one name summed), over the seconds
# between them. A thread that started inside the window counts from zero.
cpu_by_name() {
  local before="$1" after="$2" seconds="$3"
  awk -v s="$seconds" '
    NR == FNR { ns[$1 " " $2] = $4; runs[$1 " " $2] = $5; next }
    { k = $1 " " $2; used[$3] += $4 - ns[k]; woke[$3] += $5 - runs[k] }
    END { for (n in used) printf "%s %.3f %.2f\n", n, used[n] / 1e6 / s, woke[n] / s }' "$before" "$after"
}

# Every process below the given ones, themselves included, from /proc's
# parent links.
descendants() {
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
  local queue=("$@") p
  local -A seen=()
  while [ "${#queue[@]}" -gt 0 ]; do
    p="${queue[0]}"
    queue=("${queue[@]:1}")
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    # shellcheck disable=SC2206
    queue+=(${children[$p]:-})
  done
  echo "${!seen[*]}"
}

# RSS, PSS and USS (private pages: what the processes alone would give back)
# of the processes together, in kB.
memory_kb() {
  local rss=0 pss=0 uss=0 p key value
  for p in "$@"; do
    while read -r key value _; do
      case "$key" in
        Rss:) rss=$((rss + value)) ;;
        Pss:) pss=$((pss + value)) ;;
        Private_Clean: | Private_Dirty:) uss=$((uss + value)) ;;
      esac
    done 2>/dev/null <"/proc/$p/smaps_rollup" || true
  done
  echo "$rss $pss $uss"
}

# The host's device console, for the scripts that drive a host through it.
# host_console_open IN OUT: a FIFO IN for the host's standard input (created
# here; the host is started with <IN >OUT), opened for writing once the host
# runs (host_console_attach IN), so that the host sees no end of input.
host_console_fd=""
host_console_out=""
host_console_attach() { exec {host_console_fd}>"$1"; host_console_out="$2"; }
host_console_detach() { [ -n "$host_console_fd" ] && { exec {host_console_fd}>&- || true; }; host_console_fd=""; }
# host_eval JS: the value the console prints for `web eval JS` (the line
# before its "ok"); fails on an error line or after 10 s.
host_eval() {
  local before lines i
  before="$(wc -l <"$host_console_out")"
  printf 'web eval %s\n' "$1" >&"$host_console_fd"
  for ((i = 0; i < 2000; i++)); do
    lines="$(tail -n +"$((before + 1))" "$host_console_out")"
    if grep -qx 'ok' <<<"$lines"; then sed -n '1p' <<<"$lines"; return 0; fi
    if grep -q '^error: ' <<<"$lines"; then grep -m1 '^error: ' <<<"$lines" >&2; return 1; fi
    nap 0.005
  done
  return 1
}
# How many tracks the page shows: its own list when it offers one, else the
# rows of its list.
track_count_js='(window.tavrum && tavrum.library && tavrum.library.tracks ? tavrum.library.tracks().length : document.querySelectorAll("#tracks li").length)'

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median over the runs of column n summed over the rows named name, in
# the files PREFIX-1SUFFIX … PREFIX-RUNSSUFFIX (cpu_by_name's tables).
named_median() {
  local prefix="$1" suffix="$2" name="$3" n="$4" i
  for i in $(seq "$runs"); do awk -v want="$name" -v n="$n" '$1 == want { s += $n } END { print s + 0 }' "$prefix-$i$suffix"; done | median
}
# The median of column n of a file.
column_median() { awk -v n="$1" '{ print $n }' "$2" | median; }
# Three decimals: a goal such as "at most 0.6" must not be met by rounding.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.3f", a / b }'; }
row() { printf '%-44s %12s %12s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
# table_head [left column (host)] [right column (peer)]
table_head() { printf '%-44s %12s %12s %8s\n' "" "${1:-host}" "${2:-peer}" "ratio"; }

# The libnode the build runs, by its file name (Debian's package may be
# installed or unpacked beside the tree).
libnode_file() { ldd "$peer" | awk '/libnode/ { print $3 }' | xargs -r readlink -f | xargs -r basename; }

# The machine and every runtime involved.
describe_machine() {
  echo "$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "host: $("$host" --version), embedded Node $("$peer" --version) ($(libnode_file))"
  echo "peer: tavro-runtime-alone, the same embedded runtime making the same start call"
}

# The run's processes (run_leader, its process group's leader, and run_tag,
# set by the caller): everything below its leader, and every process whose
# environment carries the run's tag as TAVRO_BENCH_RUN (helpers that detach themselves, such as
# chromium's crash handler, are no one's children).
tree() {
  local p environ
  local -A seen=()
  for p in $(descendants "$run_leader"); do seen[$p]=1; done
  while read -r environ; do
    p="${environ#/proc/}"
    seen[${p%%/*}]=1
  done < <(grep -lazxF -- "TAVRO_BENCH_RUN=$run_tag" /proc/[0-9]*/environ 2>/dev/null || true)
  echo "${!seen[*]}"
}

# Ends the run's whole tree, the detached helpers too.
stop_run() {
  local stragglers
  stragglers="$(tree)"
  host_console_detach
  kill -TERM -- "-$run_leader" 2>/dev/null || true
  for _ in $(seq 50); do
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
