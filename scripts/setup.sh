#!/usr/bin/env bash
# Installs every Debian package the host needs, when missing. Safe to run again.
# Debian's embeddable Node runtime conflicts with a non-Debian Node.js package on
# some machines; it is then unpacked into third_party/libnode instead of installed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
libnode_dir="$root/third_party/libnode"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
  cmake g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libuv1-dev libssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth
  # unmapping a window from outside, as a window manager does (tests, bench-play)
  xdotool
  libpulse-dev libglib2.0-dev
  pulseaudio pulseaudio-utils python3-dbusmock dbus-daemon dbus-bin
  # the example player's end-to-end tests: its bus through gdbus, tagged tracks
  libglib2.0-bin gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # the backend's tests: M4A (AAC) tracks to read tags from
  gstreamer1.0-plugins-bad
  # the app's own media: the web process's extension builds against GStreamer
  libgstreamer1.0-dev
  node-acorn node-cjs-module-lexer node-undici
  desktop-file-utils appstream dpkg-dev file
  # the package's checks: its manual page through man, the package through lintian
  man-db lintian
  # the media controls' end-to-end tests click and unmap the window
  xdotool
  ${TAVRO_EXTRA_PACKAGES:-}
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then as_root apt-get update -qq; updated=1; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

have_system_libnode() {
  [ -f /usr/include/node/node.h ] && ls /usr/lib/*/libnode.so >/dev/null 2>&1
}

if ! have_system_libnode && [ ! -f "$libnode_dir/usr/include/node/node.h" ]; then
  apt_update
  if as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libnode-dev >/dev/null 2>&1; then
    echo "setup: installed libnode-dev"
  else
    echo "setup: libnode-dev cannot be installed here; unpacking it into third_party/libnode"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && apt-get download -qq libnode108 libnode-dev)
    mkdir -p "$libnode_dir"
    for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$libnode_dir"; done
    # The -dev package ships libnode.so as a link to the versioned library.
    test -f "$libnode_dir/usr/include/node/node.h"
  fi
fi

# The example backend's npm packages, as its lockfile pins them: installed when
# missing or older than the lockfile. Any npm does (the packages are plain
# JavaScript); Debian's is installed only where there is none, since it
# conflicts with a Node.js installed from elsewhere.
backend_dir="$root/Resources/public/nodejs-project"
if [ -f "$backend_dir/package-lock.json" ]; then
  stamp="$backend_dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$backend_dir/package-lock.json" -nt "$stamp" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      apt_update
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm
    fi
    echo "setup: installing the example backend's npm packages"
    (cd "$backend_dir" && npm ci --omit=dev --no-audit --no-fund --loglevel=error)
  fi
fi
