#!/usr/bin/env bash
# Checks that catch faults and keep the style: ESLint over the page code, the platform object's
# page scripts and the page module tests (eslint.config.js), the layers of src/ and web/ that
# README.md names (scripts/check_layers.py), clang-format over the C++ (.clang-format). Exits
# non-zero on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

if [ -x node_modules/.bin/eslint ]; then
  node_modules/.bin/eslint --max-warnings 0 web src/platform/scripts tests/page || status=1
else
  echo "lint: node_modules/.bin/eslint is missing (scripts/setup.sh --tests installs it)" >&2
  status=1
fi

python3 scripts/check_layers.py || status=1

# Debian 12's clang-format is version 14; a different version may lay out the same code
# differently, so 14 is taken where it is installed.
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "lint: clang-format is missing (scripts/setup.sh --tests installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t cxx < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
else
  mapfile -t cxx < <(find src tests bench tools -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
fi
# The tree was laid out by clang-format once, in the commit that .git-blame-ignore-revs names
# (git blame -- ignore-revs-file skips it); from then on every C++ file must stay as it lays it
# out. Before that commit the check only tells how many files differ.
if [ -f .git-blame-ignore-revs ]; then
  "$clang_format" --dry-run -Werror "${cxx[@]}" || status=1
else
  differ=$("$clang_format" --dry-run "${cxx[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u | wc -l)
  echo "lint: $differ of ${#cxx[@]} C++ files differ from .clang-format (not yet enforced: no .git-blame-ignore-revs)"
fi
exit $status
