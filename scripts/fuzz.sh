#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) into build-fuzz/ (or $FUZZ_BUILD_DIR) and
# runs them from the seed corpora.
#   scripts/fuzz.sh build          only build
#   scripts/fuzz.sh run [RUNS]     each harness for RUNS inputs (default 20000)
#   scripts/fuzz.sh NAME [RUNS]    one harness (e.g. fuzz_cipher)
# New inputs that a run finds go to the work folder beside the build, never into the committed
# corpus; a crashing input is written to the work folder as crash-<hash>.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-16}
CC_FUZZ=${CC_FUZZ:-clang-16}
what=${1:-run}
runs=${2:-20000}

# FUZZ_NO_BUILD=1: the harnesses are built already (the test suite builds them once, first).
if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$FUZZ_BUILD_DIR" -DVANTORELL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_C_COMPILER="$CC_FUZZ" >/dev/null
  cmake --build "$FUZZ_BUILD_DIR" -j"${FUZZ_JOBS:-4}"
fi
[ "$what" = build ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
names=()
if [ "$what" = run ]; then
  for f in tests/fuzz/fuzz_*.cpp; do names+=("$(basename "$f" .cpp)"); done
else
  names=("$what")
fi
for name in "${names[@]}"; do
  work="$FUZZ_BUILD_DIR/work/$name"
  mkdir -p "$work/new"
  echo "== $name: $runs inputs"
  "$FUZZ_BUILD_DIR/$name" -runs="$runs" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/new" "tests/fuzz/corpus/${name#fuzz_}"
done
