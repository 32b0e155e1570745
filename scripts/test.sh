#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, page module tests and the interface
# tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DVANTORELL_TESTS=ON
export VANTORELL_ARTIFACTS=${VANTORELL_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$VANTORELL_ARTIFACTS"
cd "${BUILD_DIR:-build}"
# One virtual display for the interface tests; the unit tests ignore it.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$(nproc)" "$@"
