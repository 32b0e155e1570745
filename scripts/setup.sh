#!/usr/bin/env bash
# Installs everything the program and its tests need on Debian 12, then the page's
# open-source files (and the Argon2 C sources the build compiles) from the npm registry.
# Run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsqlite3-dev libargon2-1 libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libbrotli-dev uuid-dev libcpp-httplib-dev
  xvfb xauth webkit2gtk-driver dbus dbus-x11 clang-format-14 desktop-file-utils
  clang-16 libclang-rt-16-dev
  python3 python3-selenium python3-xlib python3-cryptography xdotool x11-utils xclip imagemagick argon2 strace bc
)
# Debian's Node.js and npm serve for the page files; a newer Node.js already present is kept.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    # No package's install script runs: the page files are plain files, and of the argon2 package
    # only its C sources are used, which CMake compiles (cmake/argon2.cmake).
    npm ci --ignore-scripts --no-audit --no-fund
  fi
fi
