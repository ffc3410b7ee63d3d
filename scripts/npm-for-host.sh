#!/bin/sh
# npm for a backend the host runs: native add-ons are built from source
# against the headers of the host's embedded Node runtime, which is not the
# node on the PATH (another version, another ABI), and nothing is downloaded
# for them. Use it where you would use npm, in the backend's folder:
#
#   scripts/npm-for-host.sh ci
#   scripts/npm-for-host.sh install some-native-package
#
# The headers: TAVRO_NODE_HEADERS if set (a folder holding include/node),
# else the runtime unpacked beside the sources (third_party/libnode/usr),
# else the system's (/usr, from libnode-dev).
set -eu

sources=$(cd "$(dirname "$0")/.." && pwd)
headers=${TAVRO_NODE_HEADERS:-}
if [ -z "$headers" ]; then
  for candidate in "$sources/third_party/libnode/usr" /usr; do
    if [ -f "$candidate/include/node/node_api.h" ]; then
      headers=$candidate
      break
    fi
  done
fi
if [ -z "$headers" ] || [ ! -f "$headers/include/node/node_api.h" ]; then
  echo "npm-for-host: no headers of the embedded runtime (include/node/node_api.h); set TAVRO_NODE_HEADERS" >&2
  exit 2
fi

# node-gyp reads the runtime's version and headers from --nodedir, so it
# fetches none; packages that would take a prebuilt binary build instead.
export npm_config_nodedir="$headers"
export npm_config_build_from_source=true
exec npm "$@"
