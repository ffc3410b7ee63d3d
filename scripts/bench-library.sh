#!/usr/bin/env bash
# The example's library at scale: the first scan of 20,000 tagged files
# against a Python mutagen scan of the same folder (and reading 64 KiB of
# each, the floor), the list after a restart with 20,000 indexed tracks
# (the backend alone, and the host's page under Xvfb), the host tree's memory
# at 20,000 tracks against 100, and play() to sound. Each figure is printed
# beside its goal. The generated libraries are kept in build-release/bench-library
# (TAVRO_BENCH_LIBRARY_CACHE) for the next run; TAVRO_BENCH_RUNS runs each
# figure is the median of (default 3).
#
#   scripts/bench-library.sh
set -euo pipefail
# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
cache="${TAVRO_BENCH_LIBRARY_CACHE:-$root/build-release/bench-library}"

if [ -z "${TAVRO_BENCH_SANDBOXED:-}" ]; then
  build_release
  # The reference scan's Python needs mutagen: Debian's, for Debian's Python.
  python=python3
  if ! "$python" -c 'import mutagen' 2>/dev/null; then
    python=/usr/bin/python3
    "$python" -c 'import mutagen' 2>/dev/null || TAVRO_EXTRA_PACKAGES=python3-mutagen bash scripts/setup.sh >/dev/null
  fi
  mkdir -p "$cache"
  # A network of its own (port 3213 is free there whatever else runs), a
  # display and a session bus of its own.
  exec unshare -n env TAVRO_BENCH_SANDBOXED=1 TAVRO_BENCH_PYTHON="$python" sh -c \
    'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0"' "${BASH_SOURCE[0]}"
fi

describe_machine
"$TAVRO_BENCH_PYTHON" "$root/scripts/bench-library.py" "$root/$host" "$root/$peer" "$root/$backend_script" "$cache"
