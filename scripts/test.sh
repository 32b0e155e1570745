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
jobs=$(nproc)
status=0
# A virtual display for each run; the window layer's unit tests need one too.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$jobs" -LE interface "$@" || status=$?
# The interface tests run one at a time: they answer real GTK dialogs with key presses on one
# X display, and two dialogs open at once take each other's keys.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j1 -L interface "$@" || status=$?
exit $status
