#!/usr/bin/env bash
# Sets up, builds and runs every check: the lint (scripts/lint.sh), unit tests, page module tests
# and the interface tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh -DVANTORELL_TESTS=ON
status=0
scripts/lint.sh || status=$?
export VANTORELL_ARTIFACTS=${VANTORELL_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$VANTORELL_ARTIFACTS"
cd "${BUILD_DIR:-build}"
jobs=$(nproc)
# The window layer's unit tests use this virtual display. Each interface test file starts an
# X server of its own (tests/interface/harness.py), since the key presses that answer a real GTK
# dialog go to whichever window has the focus: so they run side by side with everything else.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$jobs" "$@" || status=$?
exit $status
