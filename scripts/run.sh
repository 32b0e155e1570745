#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
VANTORELL_TESTS=OFF scripts/build.sh -DVANTORELL_TESTS=OFF -DVANTORELL_BENCH=OFF
exec "${BUILD_DIR:-build}/vantorell"
