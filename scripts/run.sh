#!/usr/bin/env bash
# Builds the host and runs it on the bundled example (extra arguments reach tavro-host).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavro-host >&2
exec build/bin/tavro-host "$@"
