#!/usr/bin/env bash
# What playing music costs: the host playing a 3-minute file with the
# example's page, and with a page of one <audio> element (what the host costs
# apart from the page), beside chromium --app playing the same file with the
# same one-element page from a local server, and gst-launch-1.0 playbin on
# the same sink (the floor of playing a file at all).
#
# Everything runs in a private network namespace under Xvfb, with a
# PulseAudio server of the script's own whose default sink is a null sink,
# and each side under a session bus of its own (dbus-run-session) that starts
# no services on demand, so that neither side's tree holds a desktop portal
# or an accessibility bus.
#
# Each round runs every side once, in an order rotated round by round; a side
# starts, plays, and is measured over a window with its window shown, then
# again with it unmapped (xdotool windowunmap; under a bare X server there is
# no window manager to minimise it). Figures per second of audio played
# (windows are wall time while playing at normal speed): CPU of the whole
# process tree (utime + stime from /proc/PID/stat), the sound server's own
# CPU beside it, and at the end of the shown window the tree's USS (private
# pages) and PSS. Medians over the rounds.
#
#   scripts/bench-play.sh [rounds (default 3, at least 3)] [window seconds (default 30, at least 30)] [formats (default "ogg mp3")]
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
rounds="${1:-3}"
window="${2:-30}"
formats="${3:-ogg mp3}"
[ "$rounds" -ge 3 ] || { echo "bench-play: at least 3 rounds" >&2; exit 2; }
[ "$window" -ge 30 ] || { echo "bench-play: windows of at least 30 s" >&2; exit 2; }
settle=3
start_timeout=40
host_mark="Tavro: platform: first load finished"

if [ -z "${TAVRO_BENCH_NETNS:-}" ]; then
  need=()
  command -v chromium >/dev/null 2>&1 || need+=(chromium)
  command -v xdotool >/dev/null 2>&1 || need+=(xdotool)
  [ "${#need[@]}" -eq 0 ] || TAVRO_EXTRA_PACKAGES="${need[*]}" bash scripts/setup.sh
  for tool in chromium xdotool unshare xvfb-run dbus-run-session pulseaudio pactl gst-launch-1.0; do
    command -v "$tool" >/dev/null 2>&1 || { echo "bench-play: $tool is missing" >&2; exit 1; }
  done
  build_release
fi
run_in_private_network "$@"
if [ -z "${TAVRO_BENCH_DISPLAY:-}" ]; then
  exec env TAVRO_BENCH_DISPLAY=xvfb xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/scripts/$(basename "${BASH_SOURCE[0]}")" "$@"
fi

work="$(mktemp -d)"
sound_server=""
web_server=""
run_leader=""
run_tag=""
cleanup() {
  [ -n "$run_leader" ] && stop_run
  [ -n "$web_server" ] && { kill "$web_server" 2>/dev/null; wait "$web_server" 2>/dev/null || true; }
  [ -n "$sound_server" ] && { kill "$sound_server" 2>/dev/null; wait "$sound_server" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the sound server, the bus, the files and the pages --------------------

export XDG_RUNTIME_DIR="$work/run"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=speakers" -L module-always-sink >"$work/pulseaudio.log" 2>&1 &
sound_server=$!
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; nap 0.05; done
pactl info >/dev/null 2>&1 || { echo "bench-play: the sound server did not start:" >&2; cat "$work/pulseaudio.log" >&2; exit 1; }
pactl set-default-sink speakers

write_session_bus_config "$work/session.conf" "$work"

# 180 s of quiet pink noise (a sine would cost a decoder next to nothing),
# 44.1 kHz stereo, tagged so that the example lists it by name.
buffers=$(( (180 * 44100 + 1023) / 1024 ))
make_file() {
  local format="$1" dir="$work/music-$1"
  mkdir -p "$dir"
  local encode=(vorbisenc quality=0.5 ! oggmux)
  [ "$format" = mp3 ] && encode=(lamemp3enc target=bitrate bitrate=192 cbr=true ! xingmux ! id3v2mux)
  gst-launch-1.0 -q audiotestsrc wave=pink-noise volume=0.3 samplesperbuffer=1024 num-buffers="$buffers" \
    ! audio/x-raw,rate=44100,channels=2 ! taginject tags="title=Bench $format,artist=Bench,album=Bench" \
    ! audioconvert ! "${encode[@]}" ! filesink location="$dir/bench.$format"
}

# The one-element page, for the host (in a copy of the resources, whose app
# scheme serves the file beside it) and for chromium (from a local server).
minimal_page() {
  printf '<!doctype html>\n<meta charset="utf-8">\n<title>one audio element</title>\n<audio src="%s" autoplay controls></audio>\n' "$1"
}
for format in $formats; do
  make_file "$format"
  mkdir -p "$work/resources-$format" "$work/served-$format"
  cp -a Resources/. "$work/resources-$format/"
  cp "$work/music-$format/bench.$format" "$work/resources-$format/public/"
  minimal_page "bench.$format" >"$work/resources-$format/public/index.html"
  cp "$work/music-$format/bench.$format" "$work/served-$format/"
  minimal_page "bench.$format" >"$work/served-$format/index.html"
done
web_port=8731
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work" "$web_port" >"$work/http.log" 2>&1 &
web_server=$!

# ---- one run: its tree, CPU and memory --------------------------------------



# "pid name ticks" for each process: utime + stime, its ended threads
# included.
process_ticks() {
  local p line rest name
  local -a f
  for p in "$@"; do
    read -r line 2>/dev/null <"/proc/$p/stat" || continue
    name="${line#*(}"
    name="${name%)*}"
    rest="${line##*) }"
    read -ra f <<<"$rest"
    echo "$p ${name// /_} $((f[11] + f[12]))"
  done
}
ticks_per_second="$(getconf CLK_TCK)"
# "name ms-per-second" per process name between two process_ticks listings.
ticks_by_name() {
  awk -v s="$3" -v hz="$ticks_per_second" '
    NR == FNR { t[$1] = $3; next }
    { used[$2] += $3 - t[$1] }
    END { for (n in used) printf "%s %.3f\n", n, used[n] * 1000 / hz / s }' "$1" "$2"
}

# measure OUT: one window. Appends "tree-ms/s sound-ms/s uss-kB pss-kB" to
# OUT and keeps the per-process figures in OUT-ROUND.procs and the per-thread
# ones in OUT-ROUND.threads.
measure() {
  local out="$1" processes opened seconds uss pss
  processes="$(tree)"
  # shellcheck disable=SC2086
  process_ticks $processes >"$work/before"
  process_ticks "$sound_server" >"$work/sound-before"
  # shellcheck disable=SC2086
  thread_cpu $processes >"$work/threads-before"
  opened="$(now_us)"
  nap "$window"
  processes="$(tree)"
  # shellcheck disable=SC2086
  process_ticks $processes >"$work/after"
  process_ticks "$sound_server" >"$work/sound-after"
  # shellcheck disable=SC2086
  thread_cpu $processes >"$work/threads-after"
  seconds="$(awk -v d="$(($(now_us) - opened))" 'BEGIN { print d / 1e6 }')"
  # shellcheck disable=SC2086
  read -r _ pss uss < <(memory_kb $processes)
  ticks_by_name "$work/before" "$work/after" "$seconds" >"$out-$round.procs"
  cpu_by_name "$work/threads-before" "$work/threads-after" "$seconds" >"$out-$round.threads"
  echo "$(awk '{ s += $2 } END { printf "%.3f", s }' "$out-$round.procs") $(ticks_by_name "$work/sound-before" "$work/sound-after" "$seconds" | awk '{ print $2 }') $uss $pss" >>"$out"
}

# Whether the sound server has a stream from anyone (a player that plays).
sink_input_present() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }

wait_until() {
  local what="$1" i
  shift
  for ((i = 0; i < start_timeout * 10; i++)); do
    "$@" && return 0
    kill -0 "$run_leader" 2>/dev/null || break
    nap 0.1
  done
  echo "bench-play: $run_tag: $what did not happen within ${start_timeout} s; its output ends:" >&2
  tail -n 20 "$work/$run_tag.log" >&2
  return 1
}

# Unmaps every window of the run's processes.
unmap_windows() {
  local p w
  for p in $(tree); do
    for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null || true); do xdotool windowunmap "$w" 2>/dev/null || true; done
  done
}

start_run() {
  run_tag="$1-$$"
  : >"$work/$run_tag.log"
}

# ---- the host, through its console ------------------------------------------

host_loaded() { grep -qF -- "$host_mark" "$work/$run_tag.log"; }
# The page's position: the example's own call, else the one <audio> element.
position_js='(window.tavrum && tavrum.playback ? tavrum.playback.state().position : document.querySelector("audio").currentTime)'
host_playing() { awk -v p="$(host_eval "$position_js" 2>/dev/null || echo 0)" 'BEGIN { exit !(p + 0 > 0.5) }'; }
# The backend's first scan of the music folder (a walk and a tag reader in
# worker threads, which end 2 s after they go idle) is start-up, not playing:
# the windows open only once the backend says it is done, and a settle later.
library_scanned_js='fetch(tavro.backend + "/api/library/status", { headers: { "X-Tavro-Token": tavro.backendToken } }).then((r) => r.json()).then((s) => !s.scanning)'
host_library_scanned() { [ "$(host_eval "$library_scanned_js" 2>/dev/null)" = true ]; }
host_has_track() { [ "$(host_eval '(window.tavrum && tavrum.playback ? tavrum.playback.state().trackKey !== "" : true)' 2>/dev/null)" = true ]; }

# run_host SIDE FORMAT RESOURCES: the host with the given resources (the
# example's own, or the one-element page).
run_host() {
  local side="$1" format="$2" resources="$3" home="$work/home-$1-$2-$round" start_position end_position hidden_state
  mkdir -p "$home"
  start_run "$side-$format-$round"
  mkfifo "$work/$run_tag.in"
  TAVRO_BENCH_RUN="$run_tag" TAVRO_MUSIC_DIR="$work/music-$format" setsid dbus-run-session --config-file="$work/session.conf" -- \
    "$host" --gui --console --home "$home" --resources "$resources" <"$work/$run_tag.in" >"$work/$run_tag.out" 2>"$work/$run_tag.log" &
  run_leader=$!
  host_console_attach "$work/$run_tag.in" "$work/$run_tag.out"
  wait_until "the first load" host_loaded
  wait_until "the track list" host_has_track
  host_eval '(window.tavrum && tavrum.playback ? (tavrum.playback.play(), "play") : "autoplay")' >/dev/null
  wait_until "playing" host_playing
  wait_until "the backend's first scan" host_library_scanned
  nap "$settle"
  start_position="$(host_eval "$position_js")"
  measure "$work/$side-$format-shown"
  unmap_windows
  nap "$settle"
  hidden_state="$(host_eval 'document.visibilityState')"
  measure "$work/$side-$format-hidden"
  end_position="$(host_eval "$position_js")"
  echo "$hidden_state" >>"$work/$side-$format-visibility"
  # Played at least 90% of the windows' time: else the figures are not of playing.
  awk -v a="$start_position" -v b="$end_position" -v w="$((2 * window + settle))" \
    'BEGIN { if (b - a < 0.9 * w) { printf "bench-play: the host played %.1f s of %d s\n", b - a, w > "/dev/stderr"; exit 1 } }'
  stop_run
}

run_chromium() {
  local format="$1" profile="$work/profile-$1-$round" sandbox=""
  [ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
  mkdir -p "$profile"
  start_run "chromium-$format-$round"
  # shellcheck disable=SC2086
  TAVRO_BENCH_RUN="$run_tag" setsid dbus-run-session --config-file="$work/session.conf" -- \
    chromium --app="http://127.0.0.1:$web_port/served-$format/index.html" --user-data-dir="$profile" --no-first-run \
    --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
    --disable-gpu --autoplay-policy=no-user-gesture-required $sandbox </dev/null >"$work/$run_tag.log" 2>&1 &
  run_leader=$!
  wait_until "a stream on the sound server" sink_input_present
  nap "$settle"
  measure "$work/chromium-$format-shown"
  unmap_windows
  nap "$settle"
  measure "$work/chromium-$format-hidden"
  sink_input_present || { echo "bench-play: chromium stopped playing" >&2; exit 1; }
  stop_run
}

# playbin has no window: one window, used for shown and hidden alike.
run_playbin() {
  local format="$1"
  start_run "playbin-$format-$round"
  TAVRO_BENCH_RUN="$run_tag" setsid gst-launch-1.0 -q playbin uri="file://$work/music-$format/bench.$format" \
    audio-sink=pulsesink video-sink=fakesink </dev/null >"$work/$run_tag.log" 2>&1 &
  run_leader=$!
  wait_until "a stream on the sound server" sink_input_present
  nap "$settle"
  measure "$work/playbin-$format-shown"
  sink_input_present || { echo "bench-play: playbin stopped playing" >&2; exit 1; }
  stop_run
}

sides=(host-page host-min chromium playbin)
run_side() {
  case "$1" in
    host-page) run_host host-page "$2" "$root/Resources" ;;
    host-min) run_host host-min "$2" "$work/resources-$2" ;;
    chromium) run_chromium "$2" ;;
    playbin) run_playbin "$2" ;;
  esac
}

for ((round = 1; round <= rounds; round++)); do
  for format in $formats; do
    for ((k = 0; k < ${#sides[@]}; k++)); do
      run_side "${sides[(k + round - 1) % ${#sides[@]}]}" "$format"
    done
  done
done

# ---- the table --------------------------------------------------------------

col() { [ -s "$2" ] && column_median "$1" "$2" || echo nan; }
mb() { awk -v k="$1" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }'; }
cell() { printf '%11s' "$1"; }
line() {
  local title="$1" n="$2" kind="$3" format="$4" scale="${5:-}" s v
  printf '%-34s' "$title"
  for s in "${sides[@]}"; do
    local file="$work/$s-$format-$kind"
    [ "$s" = playbin ] && file="$work/$s-$format-shown"
    v="$(col "$n" "$file")"
    [ -n "$scale" ] && v="$(mb "$v")"
    cell "$v"
  done
  echo
}
# goal TITLE VALUE LIMIT
goal() {
  awk -v t="$1" -v v="$2" -v g="$3" 'BEGIN {
    verdict = (v == "-" || v == "nan") ? "no figure" : (v + 0 <= g + 0 ? "met" : "not met")
    printf "%-58s %8s  goal <= %-5s %s\n", t, v, g, verdict }'
}

echo "bench-play, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $rounds rounds in rotating order; ${window} s windows while playing a 180 s file,"
echo "window shown, then unmapped (no window manager under Xvfb, so nothing is minimised); figures per second of audio"
describe_machine
echo "peer's browser: $(chromium --version 2>/dev/null | head -n1); host's engine: WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0); $(gst-launch-1.0 --version | sed -n 2p)"
echo "each side under dbus-run-session with no services started on demand (no portal, no accessibility bus on either side); PulseAudio null sink"
echo "host-page: the example's page; host-min and chromium: one <audio autoplay controls> element; playbin: no window (its one figure in both rows)"
for format in $formats; do
  echo
  printf '%-34s' "$format"
  for s in "${sides[@]}"; do cell "$s"; done
  echo
  line "tree CPU, shown (ms/s)" 1 shown "$format"
  line "tree CPU, unmapped (ms/s)" 1 hidden "$format"
  line "sound server CPU, shown (ms/s)" 2 shown "$format"
  line "sound server CPU, unmapped (ms/s)" 2 hidden "$format"
  line "USS of the tree, shown (MB)" 3 shown "$format" mb
  line "PSS of the tree, shown (MB)" 4 shown "$format" mb
  for s in host-page host-min; do
    printf '%-34s%s\n' "$s: page's visibilityState unmapped" " $(sort "$work/$s-$format-visibility" | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1 }')"
  done
done
echo
echo "goals (host-page, the example; host-min beside it: what the host costs apart from the page):"
for format in $formats; do
  playbin_cpu="$(col 1 "$work/playbin-$format-shown")"
  for s in host-page host-min; do
    goal "$format $s shown / playbin" "$(ratio "$(col 1 "$work/$s-$format-shown")" "$playbin_cpu")" 2.0
    goal "$format $s unmapped / playbin" "$(ratio "$(col 1 "$work/$s-$format-hidden")" "$playbin_cpu")" 1.3
    goal "$format $s shown / chromium shown" "$(ratio "$(col 1 "$work/$s-$format-shown")" "$(col 1 "$work/chromium-$format-shown")")" 0.4
    goal "$format $s unmapped / chromium unmapped" "$(ratio "$(col 1 "$work/$s-$format-hidden")" "$(col 1 "$work/chromium-$format-hidden")")" 0.4
  done
done
echo "(PSS splits shared pages with every other process mapping them: compare it only on a quiet machine; USS does not move so)"

# Per process and per thread name, the host's sides: where the CPU goes.
by_thread() {
  local side="$1" format="$2" kind="$3" name
  echo
  echo "$format $side, $kind: CPU per process (ms/s), then per thread name (ms/s; runs/s), medians"
  for name in $(cat "$work/$side-$format-$kind"-*.procs | awk '{ print $1 }' | sort -u); do
    printf '  %-22s %8s\n' "$name" "$(for ((r = 1; r <= rounds; r++)); do awk -v w="$name" '$1 == w { s += $2 } END { print s + 0 }' "$work/$side-$format-$kind-$r.procs"; done | median)"
  done
  for name in $(cat "$work/$side-$format-$kind"-*.threads | awk '{ print $1 }' | sort -u); do
    printf '    %-20s %8s; %8s\n' "$name" \
      "$(for ((r = 1; r <= rounds; r++)); do awk -v w="$name" '$1 == w { s += $2 } END { print s + 0 }' "$work/$side-$format-$kind-$r.threads"; done | median)" \
      "$(for ((r = 1; r <= rounds; r++)); do awk -v w="$name" '$1 == w { s += $3 } END { print s + 0 }' "$work/$side-$format-$kind-$r.threads"; done | median)"
  done | sort -k2 -g -r | awk '$2 + 0 >= 0.05'
}
for format in $formats; do
  for s in host-page host-min; do
    by_thread "$s" "$format" shown
    by_thread "$s" "$format" hidden
  done
done
