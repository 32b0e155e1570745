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
# Each interface test runs the whole program (UI, web and network processes); more than a few
# at once starve each other of CPU on a small machine, so they get fewer slots.
ui_jobs=$(( jobs / 2 )); [ "$ui_jobs" -ge 1 ] || ui_jobs=1; [ "$ui_jobs" -le 4 ] || ui_jobs=4
status=0
# A virtual display for each run; the window layer's unit tests need one too.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$jobs" -LE interface "$@" || status=$?
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$ui_jobs" -L interface "$@" || status=$?
exit $status
