#!/usr/bin/env bash
# Sets up, builds the program and makes its Debian package: build/vantorell_<version>_<arch>.deb
# (or under $BUILD_DIR), with the program, its desktop entry and its icons.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DVANTORELL_TESTS=OFF -DVANTORELL_BENCH=OFF
cd "${BUILD_DIR:-build}"
rm -f vantorell_*.deb
cpack -G DEB
ls "$PWD"/vantorell_*.deb
