#!/usr/bin/env bash
# Installs what building and running the program need on Debian 12, then the page's open-source
# files (and the Argon2 C sources the build compiles) from the npm registry.
#   scripts/setup.sh           the build and the program's run-time needs (scripts/run.sh, package.sh)
#   scripts/setup.sh --tests   that and the test tools: GoogleTest, Google Benchmark, clang for the
#                              fuzz harnesses, Xvfb, WebKitWebDriver, Selenium, ESLint, jsdom, ...
# Run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The tray library is opened at run time (the build needs no header of it); xdg-open shows
# addresses in the desktop's browser; ca-certificates holds the root certificates built in; cpack
# finds the package's library dependencies with file (scripts/package.sh).
PACKAGES=(
  build-essential cmake pkg-config ca-certificates file
  libwebkit2gtk-4.1-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libbrotli-dev uuid-dev
  libayatana-appindicator3-1 xdg-utils
)
TEST_PACKAGES=(
  git libgtest-dev libgmock-dev libbenchmark-dev libargon2-1 libcpp-httplib-dev
  xvfb xauth webkit2gtk-driver dbus dbus-x11 clang-format-14 desktop-file-utils appstream
  clang-16 libclang-rt-16-dev
  python3 python3-selenium python3-xlib python3-cryptography xdotool x11-utils xclip imagemagick argon2 strace bc
)
if [ "$tests" = 1 ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi
# Debian's Node.js and npm serve (the tests need Node.js 18.18 or newer, Debian 12 has 18.20);
# a newer Node.js already present is kept.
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

# No package's install script runs: the page files are plain files, and of the argon2 package
# only its C sources are used, which CMake compiles (cmake/argon2.cmake). The build takes the
# dependencies only; the tests add the development ones (ESLint, jsdom). The marker says which
# set node_modules holds.
if [ -f package-lock.json ]; then
  want=build
  if [ "$tests" = 1 ]; then want=tests; fi
  have=$(cat node_modules/.vantorell-set 2>/dev/null || true)
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ] ||
     { [ "$want" = tests ] && [ "$have" != tests ]; }; then
    if [ "$want" = tests ]; then
      npm ci --ignore-scripts --no-audit --no-fund
    else
      npm ci --ignore-scripts --no-audit --no-fund --omit=dev
    fi
    echo "$want" >node_modules/.vantorell-set
  fi
fi
